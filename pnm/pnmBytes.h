// Byte classes shared by the header reader and the ASCII raster decoders.
#ifndef PNM_BYTES_H
#define PNM_BYTES_H

#include <stdint.h>

// PNM whitespace is exactly TAB, LF, CR, space and 255; VT and FF are not.
constexpr bool isPnmSpace(uint8_t b) { return b == 9 || b == 10 || b == 13 || b == 32 || b == 255; }
constexpr bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }
// The digit after P in a magic number: P1 to P6.
constexpr bool isMagicDigit(uint8_t b) { return b >= '1' && b <= '6'; }

#endif // PNM_BYTES_H
