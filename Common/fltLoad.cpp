#include "filter_abi.h"

// Not built yet: loading arrives with the load path.
extern "C" int32_t FLT_CALL fltLoad(LoadRequest*) { return RESULT_BAD_FORMAT; }
