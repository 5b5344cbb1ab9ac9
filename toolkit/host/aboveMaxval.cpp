#include "toolkit/host/aboveMaxval.h"

#include "pnm/forHosts.h"

namespace {

constexpr uint64_t kSaturated = 1u << 30; // above every maxval and sample; no digit can overflow it
constexpr uint32_t kManyDigits = 1u << 20;

uint64_t withDigit(uint64_t value, uint8_t digit) { return value < kSaturated ? value * 10 + (digit - '0') : kSaturated; }

// The decimal digits of `value` into `text`; their count.
uint32_t decimal(uint32_t value, char* text) {
    char reversed[12];
    uint32_t n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (uint32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    return n;
}

#if PNM_SSE2
// Bit e set where the `length` digits right before byte e, read as a
// decimal string, are greater than `text`: equal-length digit strings
// compare as their numbers do. Bits for ends before byte `length` stay 0.
uint32_t greaterEnds(const uint8_t* bytes, const char* text, uint32_t length) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    uint32_t greater = 0, equalSoFar = 0xFFFFFFFFu;
    for (uint32_t j = 0; j < length; ++j) {
        // Digits are below 128, so the signed compare orders them.
        const __m128i digit = _mm_set1_epi8(text[j]);
        const uint32_t above = bytemasks::bitsOf(_mm_cmpgt_epi8(a, digit), _mm_cmpgt_epi8(b, digit));
        const uint32_t same = bytemasks::bitsOf(_mm_cmpeq_epi8(a, digit), _mm_cmpeq_epi8(b, digit));
        const uint32_t shift = length - j; // from the digit's byte to the end's
        greater |= equalSoFar & (above << shift);
        equalSoFar &= same << shift;
    }
    return greater;
}
#endif

} // namespace

AboveMaxvalCounter::AboveMaxvalCounter(bool ascii, bool wide, uint32_t maxval, uint64_t samples)
    : ascii_(ascii),
      wide_(wide),
      maxval_(maxval),
      widest_(wide ? 65535u : 255u),
      maxvalDigits_(decimal(maxval, maxvalText_)),
      widestDigits_(decimal(widest_, widestText_)),
      left_(samples) {}

void AboveMaxvalCounter::number(uint64_t value) {
    if (value > maxval_) ++counted_.samples;
    if (value > widest_ && counted_.tooWide++ == 0) counted_.firstTooWide = value;
    --left_;
}

void AboveMaxvalCounter::tooWideAt(const uint8_t* bytes, uint32_t ends) {
    if (ends == 0 || counted_.tooWide > 0) return;
    const int end = static_cast<int>(lowestBit(ends));
    uint64_t value = 0;
    for (int k = end - static_cast<int>(maxvalDigits_); k < end; ++k) value = withDigit(value, bytes[k]);
    counted_.firstTooWide = value;
}

// Byte by byte: whitespace ends a number, a digit adds to it, any other
// byte ends the raster as it ends the filter's load.
void AboveMaxvalCounter::asciiBytes(const uint8_t* bytes, size_t count, uint64_t at) {
    for (size_t i = 0; i < count && left_ > 0; ++i) {
        const uint8_t b = bytes[i];
        if (isDigit(b)) {
            value_ = withDigit(value_, b);
            if (digits_ < kManyDigits) ++digits_;
        } else if (!isPnmSpace(b)) {
            left_ = 0;
        } else if (digits_ > 0) {
            number(value_);
            value_ = 0;
            digits_ = 0;
            if (left_ == 0) {
                counted_.ended = true;
                counted_.end = at + i;
            }
        }
    }
}

// 32 bytes of digits and whitespace at once, by masks (bit i for byte i):
// every number that ends in them is counted; those of as many digits as
// the maxval are compared with it as digit strings, and only the rare
// longer ones, or one begun before the block, are valued one by one.
// Blocks with another byte, or with the raster's last number, are left to
// asciiBytes.
bool AboveMaxvalCounter::asciiBlock(const uint8_t* bytes) {
#if PNM_SSE2
    const ByteMasks m = numberMasks(bytes, kMaskBlock);
    const uint32_t digits = m.first;
    if ((digits | m.second) != 0xFFFFFFFFu) return false;
    uint32_t ends = m.second & (digits << 1 | (digits_ > 0 ? 1u : 0u)); // whitespace right after a digit
    const uint32_t count = bitCount(ends);
    if (count >= left_) return false;
    left_ -= count;
    // Each end's number counted here once, by number(), which counts it again.
    auto valued = [this](uint64_t value) {
        ++left_;
        number(value);
    };
    if (digits_ > 0 && ends) { // the lowest end closes the number begun before
        const int end = static_cast<int>(lowestBit(ends));
        uint64_t value = value_;
        for (int k = 0; k < end; ++k) value = withDigit(value, bytes[k]);
        valued(value);
        ends &= ends - 1;
    }
    // The ends right after at least as many digits as the maxval has, and
    // those after more.
    uint32_t longEnough = ends;
    for (uint32_t k = 1; k <= maxvalDigits_; ++k) longEnough &= digits << k;
    const uint32_t longer = longEnough & digits << (maxvalDigits_ + 1);
    const uint32_t exact = longEnough & ~longer;
    if (exact) {
        const uint32_t aboveEnds = exact & greaterEnds(bytes, maxvalText_, maxvalDigits_);
        counted_.samples += bitCount(aboveEnds);
        // Fewer digits than the widest sample's cannot be above it.
        const uint32_t wider = maxval_ == widest_                ? aboveEnds
                               : maxvalDigits_ == widestDigits_ ? exact & greaterEnds(bytes, widestText_, widestDigits_)
                                                                : 0;
        tooWideAt(bytes, wider);
        counted_.tooWide += bitCount(wider);
    }
    for (uint32_t rest = longer; rest != 0; rest &= rest - 1) {
        const int end = static_cast<int>(lowestBit(rest));
        const uint32_t before = ~digits & ((1u << end) - 1);
        uint64_t value = 0;
        for (int k = before ? static_cast<int>(highestBit(before)) + 1 : 0; k < end; ++k) value = withDigit(value, bytes[k]);
        valued(value);
    }
    // The number still open at the block's end.
    if (digits >> 31 == 0) {
        value_ = 0;
        digits_ = 0;
    } else if (digits == 0xFFFFFFFFu) {
        for (uint32_t k = 0; k < kMaskBlock; ++k) value_ = withDigit(value_, bytes[k]);
        digits_ = digits_ < kManyDigits ? digits_ + kMaskBlock : kManyDigits;
    } else {
        const uint32_t start = highestBit(~digits) + 1;
        value_ = 0;
        for (uint32_t k = start; k < kMaskBlock; ++k) value_ = withDigit(value_, bytes[k]);
        digits_ = kMaskBlock - start;
    }
    return true;
#else
    (void)bytes;
    return false;
#endif
}

bool AboveMaxvalCounter::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    const uint64_t start = fed_;
    fed_ += count;
    if (ascii_) {
        while (i < count && left_ > 0) {
            if (count - i >= kMaskBlock && asciiBlock(bytes + i)) {
                i += kMaskBlock;
                continue;
            }
            const size_t n = count - i < kMaskBlock ? count - i : kMaskBlock;
            asciiBytes(bytes + i, n, start + i);
            i += n;
        }
        return left_ > 0;
    }
    if (!wide_) {
        const size_t n = count < left_ ? count : static_cast<size_t>(left_);
        uint64_t above = 0;
        for (size_t k = 0; k < n; ++k) above += bytes[k] > maxval_;
        counted_.samples += above;
        left_ -= n;
        return left_ > 0;
    }
    if (pending_ >= 0 && count > 0) {
        number(static_cast<uint32_t>(pending_) << 8 | bytes[0]);
        pending_ = -1;
        i = 1;
    }
    for (; i + 1 < count && left_ > 0; i += 2) number(static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1]);
    if (i < count && left_ > 0) pending_ = bytes[i];
    return left_ > 0;
}
