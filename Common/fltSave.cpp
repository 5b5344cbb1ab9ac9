#include "filter_abi.h"

// Not built yet: saving arrives with the save path.
extern "C" int32_t FLT_CALL fltSave(SaveRequest*) { return RESULT_BITS_UNSUPPORTED; }
