// The maxval a file's samples are loaded against: the file's own, except
// that a graymap of maxval 0 loads as one of maxval 255, so that no sample
// is clamped. The filter's load and the host's remarks both follow it.
#ifndef PNM_LOADED_MAXVAL_H
#define PNM_LOADED_MAXVAL_H

#include <stdint.h>

constexpr int32_t loadedMaxval(bool graymap, int32_t maxval) { return graymap && maxval == 0 ? 255 : maxval; }

#endif // PNM_LOADED_MAXVAL_H
