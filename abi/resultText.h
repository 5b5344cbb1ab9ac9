// Names and one-line meanings of the result codes, for the messages of a
// host; the filter itself reports no messages.
#ifndef PNM_RESULT_TEXT_H
#define PNM_RESULT_TEXT_H

#include <stdint.h>

#include "abi/filter_abi.h"

// "RESULT_BAD_FORMAT", or null for a code that is not one of the filter's.
inline const char* fltResultName(int32_t code) {
    switch (code) {
#define FLT_RESULT_NAME(name, value, meaning) \
    case value:                               \
        return #name;
        FLT_RESULT_CODES(FLT_RESULT_NAME)
#undef FLT_RESULT_NAME
    }
    return nullptr;
}

inline const char* fltResultMeaning(int32_t code) {
    switch (code) {
#define FLT_RESULT_MEANING(name, value, meaning) \
    case value:                                  \
        return meaning;
        FLT_RESULT_CODES(FLT_RESULT_MEANING)
#undef FLT_RESULT_MEANING
    }
    return "a result code the filter does not define (a host callback's own value)";
}

#endif // PNM_RESULT_TEXT_H
