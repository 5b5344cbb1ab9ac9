// The byte masks of the ASCII decoders against the byte classes they stand
// for, for every byte value at every position of a block: with SSE2 a full
// block goes through the vector compares, a shorter one byte by byte, and
// both must agree with isDigit and isPnmSpace (0xFE is no whitespace, 0xFF
// is).
#include <gtest/gtest.h>

#include "pnm/byteMasks.h"

namespace {

struct Expected {
    ByteMasks bits, numbers;
};

Expected expectedOf(const uint8_t* p, uint32_t n) {
    Expected e{{0, 0}, {0, 0}};
    for (uint32_t i = 0; i < n; ++i) {
        e.bits.first |= static_cast<uint32_t>(p[i] == '0') << i;
        e.bits.second |= static_cast<uint32_t>(p[i] == '1') << i;
        e.numbers.first |= static_cast<uint32_t>(isDigit(p[i])) << i;
        e.numbers.second |= static_cast<uint32_t>(isPnmSpace(p[i])) << i;
    }
    return e;
}

// Blocks of 32 consecutive byte values, starting at every value: each value
// stands at each position once.
TEST(ByteMasks, EveryByteAtEveryPositionMatchesTheByteClasses) {
    for (uint32_t start = 0; start < 256; ++start) {
        uint8_t block[kMaskBlock];
        for (uint32_t i = 0; i < kMaskBlock; ++i) block[i] = static_cast<uint8_t>(start + i);
        for (uint32_t n : {kMaskBlock, kMaskBlock - 1, 1u}) {
            const Expected want = expectedOf(block, n);
            const ByteMasks bits = bitDigitMasks(block, n), numbers = numberMasks(block, n);
            SCOPED_TRACE("block from byte " + std::to_string(start) + ", " + std::to_string(n) + " bytes");
            EXPECT_EQ(bits.first, want.bits.first);
            EXPECT_EQ(bits.second, want.bits.second);
            EXPECT_EQ(numbers.first, want.numbers.first);
            EXPECT_EQ(numbers.second, want.numbers.second);
        }
    }
}

} // namespace
