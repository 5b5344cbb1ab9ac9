// The benchmark's images: deterministic random PNM files, one per variant,
// with the digest of their pixels, and the two sums the contenders use.
#ifndef BENCH_IMAGES_H
#define BENCH_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

enum class Layout {
    Raw,
    DigitLines,  // P1: digits without separators, 70 a line (as netpbm writes them)
    DigitBlanks, // P1: a digit and a blank a pixel, no line break (as the filter writes them)
    NumberLines, // P2, P3: numbers and single blanks, lines of at most 70 bytes
};

struct Variant {
    const char* name;
    int type; // 1..6
    uint32_t width, height;
    uint32_t maxval; // 1 for bitmaps
    Layout layout;
    uint32_t seed; // images of the same seed and kind hold the same pixels
    bool decoded;  // timed as a decode; otherwise only an encoder's source
};

// Every image: the decode variants and the raw sources of the encoders.
const std::vector<Variant>& images();
// Encode: the filter writes `type` from the pixels of `source` (a raw file).
struct EncodeVariant {
    const char* name;
    int type;
    const char* source;
};
const std::vector<EncodeVariant>& encodeVariants();
const Variant* findVariant(const std::string& name);

// The images at 1/divisor of the full width and height.
Variant scaled(const Variant& v, uint32_t divisor);
std::string fileName(const std::string& dir, const Variant& v);

// A PNM header from the file: type, width, height and maxval (1 for
// bitmaps), comments skipped; the file then stands on the first raster
// byte. False when it is not one.
bool readHeaderOf(std::FILE* file, int* type, uint32_t* width, uint32_t* height, uint32_t* maxval);

// Writes the file; the digest of its pixels.
uint64_t writeImage(const std::string& path, const Variant& v);

// The digest of an image's samples in file order, each as a 16-bit value
// (bitmaps: 1 black), whatever layout or decoder they come from.
class Digest {
public:
    void add(uint32_t sample) {
        for (int i = 0; i < 2; ++i) {
            hash_ ^= (sample >> (8 * i)) & 0xFF;
            hash_ *= 0x100000001B3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// The sum a timed run makes of each row, the floor of looking at every byte.
inline uint64_t rowSum(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        sum += word;
    }
    for (; i < n; ++i) sum += bytes[i];
    return sum;
}

} // namespace bench

#endif // BENCH_IMAGES_H
