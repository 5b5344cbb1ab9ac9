// The count of samples above the maxval, against a plain reading of the
// same bytes: ASCII rasters of every kind of number (leading zeros, more
// digits than the maxval, numbers begun in one piece and ended in the
// next, across the 32-byte blocks), fed in random pieces; and raw ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "toolkit/host/aboveMaxval.h"

namespace {

// a > b for decimal strings of any length.
bool greater(std::string a, const std::string& b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size() - 1));
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 255; }

// The numbers of the raster, up to `samples` of them or a byte that is no
// part of one, each ended by whitespace.
AboveMaxval reference(const std::string& raster, uint32_t maxval, bool wide, uint64_t samples) {
    AboveMaxval counted;
    std::string number;
    for (unsigned char c : raster) {
        if (samples == 0) break;
        if (c >= '0' && c <= '9') {
            number += static_cast<char>(c);
        } else if (!isBlank(c)) {
            break;
        } else if (!number.empty()) {
            counted.samples += greater(number, std::to_string(maxval));
            counted.tooWide += greater(number, wide ? "65535" : "255");
            number.clear();
            --samples;
        }
    }
    return counted;
}

AboveMaxval counted(const std::string& raster, bool ascii, bool wide, uint32_t maxval, uint64_t samples,
                    std::mt19937* random) {
    AboveMaxvalCounter counter(ascii, wide, maxval, samples);
    const auto* bytes = reinterpret_cast<const uint8_t*>(raster.data());
    for (size_t at = 0; at < raster.size();) {
        const size_t piece = std::uniform_int_distribution<size_t>(1, 200)(*random);
        const size_t n = std::min(piece, raster.size() - at);
        if (!counter.feed(bytes + at, n)) break;
        at += n;
    }
    return counter.counted();
}

TEST(AboveMaxval, AsciiAsAPlainReadingCountsThem) {
    std::mt19937 random(7);
    const char kBlanks[] = {' ', '\t', '\n', '\r', '\xff'};
    struct Case {
        uint32_t maxval;
        bool wide;
    };
    const Case kCases[] = {{0, false}, {1, false}, {9, false}, {15, false}, {99, false}, {100, false},
                           {254, false}, {255, false}, {256, true}, {1000, true}, {9999, true}, {65535, true}};
    for (const Case& c : kCases) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("maxval " + std::to_string(c.maxval) + ", round " + std::to_string(round));
            std::string raster;
            const int numbers = std::uniform_int_distribution<int>(0, 400)(random);
            for (int i = 0; i < numbers; ++i) {
                const int blanks = std::uniform_int_distribution<int>(round % 3 == 0 ? 0 : 1, 3)(random);
                for (int b = 0; b < blanks || (i > 0 && b == 0); ++b) raster += kBlanks[random() % 5];
                const uint32_t kind = random() % 10;
                uint64_t value = kind < 6 ? random() % (c.maxval + 1ull)               // within the maxval
                                 : kind < 8 ? c.maxval + 1ull + random() % 3           // just above it
                                            : random() % 100000000ull;                  // any
                std::string digits = std::to_string(value);
                if (kind == 9) digits.insert(0, random() % 4 + 1, '0'); // leading zeros
                if (round % 5 == 4) digits.insert(0, 40, '0');          // a number across a block or two
                raster += digits;
            }
            raster += ' ';
            if (round % 4 == 3) raster += "12 x 99999 "; // a byte that ends the raster
            const uint64_t samples = round % 7 == 6 ? numbers / 2 : numbers + 10;
            const AboveMaxval want = reference(raster, c.maxval, c.wide, samples);
            const AboveMaxval got = counted(raster, true, c.wide, c.maxval, samples, &random);
            EXPECT_EQ(got.samples, want.samples);
            EXPECT_EQ(got.tooWide, want.tooWide);
        }
    }
}

TEST(AboveMaxval, RawSamplesAsTheyStand) {
    std::mt19937 random(11);
    std::string raster;
    for (int i = 0; i < 4001; ++i) raster += static_cast<char>(random() & 0xFF);
    for (uint32_t maxval : {0u, 100u, 254u}) {
        uint64_t want = 0;
        for (size_t i = 0; i < 4000; ++i) want += static_cast<uint8_t>(raster[i]) > maxval;
        EXPECT_EQ(counted(raster, false, false, maxval, 4000, &random).samples, want) << "maxval " << maxval;
    }
    for (uint32_t maxval : {256u, 1000u, 40000u}) {
        uint64_t want = 0;
        for (size_t i = 0; i + 1 < 4000; i += 2)
            want += static_cast<uint32_t>(static_cast<uint8_t>(raster[i]) << 8 | static_cast<uint8_t>(raster[i + 1])) > maxval;
        const AboveMaxval got = counted(raster, false, true, maxval, 2000, &random); // pieces of odd lengths too
        EXPECT_EQ(got.samples, want) << "maxval " << maxval;
        EXPECT_EQ(got.tooWide, 0u);
    }
}

} // namespace
