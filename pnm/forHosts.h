// The codec as a host of this tree may use it, and the one header of pnm/
// that toolkit/ includes (tests/include_layers.sh refuses any other): what
// the reference host needs to read a file's bytes as the filter reads them.
// The byte classes (pnmBytes.h) and their masks of 32 bytes, with the bit
// helpers and the vector gate they come with (byteMasks.h, simd.h); the row
// geometry and the wrapping 32-bit sizes (rowGeometry.h, wrap.h); the maxval
// samples load against (loadedMaxval.h). The hooks, the decoders' number
// lanes and the writers' texts stay the filter's own.
#ifndef PNM_FOR_HOSTS_H
#define PNM_FOR_HOSTS_H

#include "pnm/byteMasks.h"
#include "pnm/loadedMaxval.h"
#include "pnm/pnmBytes.h"
#include "pnm/rowGeometry.h"
#include "pnm/simd.h"
#include "pnm/wrap.h"

#endif // PNM_FOR_HOSTS_H
