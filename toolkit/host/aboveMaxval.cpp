#include "toolkit/host/aboveMaxval.h"

#include "pnm/pnmBytes.h"

namespace {
constexpr uint64_t kSaturated = 1u << 30; // above every maxval and sample; no digit can overflow it
}

AboveMaxvalCounter::AboveMaxvalCounter(bool ascii, bool wide, uint32_t maxval, uint64_t samples)
    : ascii_(ascii), wide_(wide), maxval_(maxval), widest_(wide ? 65535u : 255u), left_(samples) {}

void AboveMaxvalCounter::number(uint64_t value) {
    if (value > maxval_) ++counted_.samples;
    if (value > widest_) ++counted_.tooWide;
    --left_;
}

bool AboveMaxvalCounter::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    if (ascii_) {
        for (; i < count && left_ > 0; ++i) {
            const uint8_t b = bytes[i];
            if (isDigit(b)) {
                value_ = value_ < kSaturated ? value_ * 10 + (b - '0') : kSaturated;
                inNumber_ = true;
            } else if (!isPnmSpace(b)) {
                left_ = 0; // the filter's load stops here too
            } else if (inNumber_) {
                number(value_);
                value_ = 0;
                inNumber_ = false;
            }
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
