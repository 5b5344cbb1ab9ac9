/*
 * Generates the benchmark's input images as PNM files and keeps the tables that name them. A
 * Variant's seed starts a pseudo-random stream; writeImage turns its values into samples, adds
 * them to the digest and appends their encoded form to a buffer that is flushed to disk between
 * rows. The digest is taken before encoding, so a decoder can be checked against it. Reading goes
 * only as far as the header. A failed open or write ends the process with status 2.
 */
#include "bench/benchImages.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

const std::vector<Variant>& images() {
    // Equal seeds with equal dimensions tie entries together: p4, p1 and p1_own share seed 4, p2
    // and src_gray share seed 5, p3 and src_rgb share seed 6. Changing the seed, size or maxval of
    // one of them alone makes their digests differ.
    static const std::vector<Variant> list = {
        {"p5", 5, 4096, 4096, 255, Layout::Raw, 1, true},
        {"p6", 6, 4096, 4096, 255, Layout::Raw, 2, true},
        {"p6_16", 6, 2048, 2048, 65535, Layout::Raw, 3, true},
        {"p4", 4, 8192, 8192, 1, Layout::Raw, 4, true},
        {"p1", 1, 8192, 8192, 1, Layout::DigitLines, 4, true},
        {"p1_own", 1, 8192, 8192, 1, Layout::DigitBlanks, 4, true},
        {"p2", 2, 2048, 2048, 255, Layout::NumberLines, 5, true},
        {"p3", 3, 2048, 2048, 255, Layout::NumberLines, 6, true},
        {"src_gray", 5, 2048, 2048, 255, Layout::Raw, 5, false},
        {"src_rgb", 6, 2048, 2048, 255, Layout::Raw, 6, false},
    };
    return list;
}

const std::vector<EncodeVariant>& encodeVariants() {
    // Each source must name a raw entry of images() with the same kind of sample: a bitmap for
    // types 1 and 4, gray for 2 and 5, colour for 3 and 6.
    static const std::vector<EncodeVariant> list = {
        {"enc_p1", 1, "p4"},       {"enc_p2", 2, "src_gray"}, {"enc_p3", 3, "src_rgb"},
        {"enc_p4", 4, "p4"},       {"enc_p5", 5, "p5"},       {"enc_p6", 6, "p6"},
    };
    return list;
}

const Variant* findVariant(const std::string& name) {
    for (const Variant& v : images())
        if (name == v.name) return &v;
    return nullptr;
}

Variant scaled(const Variant& v, uint32_t divisor) {
    Variant s = v;
    s.width = v.width / divisor;
    s.height = v.height / divisor;
    return s;
}

std::string fileName(const std::string& dir, const Variant& v) {
    static const char* const kExtension[7] = {"", "pbm", "pgm", "ppm", "pbm", "pgm", "ppm"};
    return dir + "/" + v.name + "." + kExtension[v.type];
}

namespace {

// The next header number, skipping whitespace and comments.
bool headerNumber(std::FILE* f, uint32_t* value) {
    int c = std::fgetc(f);
    for (;;) {
        // The inner loop stops on the newline, which the whitespace branch then consumes, so
        // several comment lines in a row are skipped.
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(f);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = std::fgetc(f);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    // The bound is tested before the multiplication, so v stays below about 2.2e10 and cannot
    // overflow its 64 bits however many digits follow.
    while (c >= '0' && c <= '9' && v < (1u << 31)) {
        v = v * 10 + static_cast<uint32_t>(c - '0');
        c = std::fgetc(f);
    }
    *value = static_cast<uint32_t>(v);
    return c != EOF; // the one whitespace byte behind the number is read
}

} // namespace

bool readHeaderOf(std::FILE* f, int* type, uint32_t* width, uint32_t* height, uint32_t* maxval) {
    if (std::fgetc(f) != 'P') return false;
    *type = std::fgetc(f) - '0';
    if (*type < 1 || *type > 6) return false;
    *maxval = 1;
    return headerNumber(f, width) && headerNumber(f, height) &&
           (*type == 1 || *type == 4 || headerNumber(f, maxval));
}

namespace {

// A fast deterministic stream of 32-bit values.
struct Stream {
    uint64_t state;
    // The + 1 keeps seed 0 from giving a zero state, from which the xor-shift steps could produce
    // nothing but zeros.
    explicit Stream(uint32_t seed) : state(0x9E3779B97F4A7C15ull * (seed + 1)) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    // 0..maxval; a multiply instead of a division.
    uint32_t sample(uint32_t maxval) {
        // Scales the 32-bit value by maxval + 1 and keeps the upper half: with maxval 255,
        // 0x80000000 * 256 >> 32 is 128, and the largest input gives 255.
        return static_cast<uint32_t>((static_cast<uint64_t>(next()) * (maxval + 1ull)) >> 32);
    }
};

struct Writer {
    std::FILE* file;
    std::string text;
    void flushIfLarge() {
        if (text.size() >= (1u << 20)) flush();
    }
    void flush() {
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            std::perror("write");
            std::exit(2);
        }
        text.clear();
    }
};

void appendNumber(std::string* text, uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) text->push_back(digits[--n]);
}

} // namespace

uint64_t writeImage(const std::string& path, const Variant& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    Writer w{f, {}};
    w.text = "P" + std::to_string(v.type) + "\n" + std::to_string(v.width) + " " + std::to_string(v.height) + "\n";
    if (v.type != 1 && v.type != 4) w.text += std::to_string(v.maxval) + "\n";
    Stream stream(v.seed);
    Digest digest;
    const uint32_t samplesPerPixel = v.type == 3 || v.type == 6 ? 3 : 1;
    const uint32_t samples = v.width * samplesPerPixel;
    for (uint32_t row = 0; row < v.height; ++row) {
        if (v.type == 1 || v.type == 4) {
            // Bits come 32 at a time from the stream, so that a P1 and a P4
            // of one seed hold the same pixels.
            uint32_t bits = 0;
            uint8_t packed = 0;
            size_t lineLength = 0;
            for (uint32_t x = 0; x < v.width; ++x) {
                if (x % 32 == 0) bits = stream.next();
                // The highest bit is the leftmost pixel, and each row starts on a new word: x = 33
                // takes bit 30 of the row's second word.
                const uint32_t black = (bits >> (31 - x % 32)) & 1u;
                digest.add(black);
                if (v.type == 4) {
                    packed = static_cast<uint8_t>(packed | black << (7 - x % 8));
                    // A last partial byte is written with zero bits on the right: at width 10, the
                    // second byte holds pixels 8 and 9 in bits 7 and 6.
                    if (x % 8 == 7 || x + 1 == v.width) {
                        w.text.push_back(static_cast<char>(packed));
                        packed = 0;
                    }
                } else if (v.layout == Layout::DigitBlanks) {
                    w.text.push_back(static_cast<char>('0' + black));
                    w.text.push_back(' ');
                } else {
                    w.text.push_back(static_cast<char>('0' + black));
                    if (++lineLength == 70 || x + 1 == v.width) {
                        w.text.push_back('\n');
                        lineLength = 0;
                    }
                }
            }
        } else if (v.layout == Layout::Raw) {
            for (uint32_t i = 0; i < samples; ++i) {
                const uint32_t s = stream.sample(v.maxval);
                digest.add(s);
                if (v.maxval > 255) w.text.push_back(static_cast<char>(s >> 8));
                w.text.push_back(static_cast<char>(s & 0xFF));
            }
        } else {
            // A blank after every number; a line that would pass 70 bytes
            // breaks at the blank before, and every row ends a line.
            size_t line = 0;
            for (uint32_t i = 0; i < samples; ++i) {
                const uint32_t s = stream.sample(v.maxval);
                digest.add(s);
                const size_t length = s >= 10000 ? 5 : s >= 1000 ? 4 : s >= 100 ? 3 : s >= 10 ? 2 : 1;
                // Three-digit numbers take 4 bytes each with their blank: after 17 the line is at
                // 68, and 68 + 4 > 70 turns the last blank into a newline.
                if (line > 0 && line + length + 1 > 70) {
                    w.text.back() = '\n';
                    line = 0;
                }
                appendNumber(&w.text, s);
                w.text.push_back(' ');
                line += length + 1;
            }
            // Without samples there is no blank to replace, and the buffer may be empty after a
            // flush.
            if (samples) w.text.back() = '\n';
        }
        w.flushIfLarge();
    }
    w.flush();
    std::fclose(f);
    return digest.value();
}

} // namespace bench
