/*
 * Counts the bytes held by running conversions under one mutex and makes a new reservation wait
 * until enough are given back.
 */
#include "toolkit/host/stripBudget.h"

StripBudget& StripBudget::process() {
    static StripBudget budget(kStripBudget);
    return budget;
}

void StripBudget::take(uint64_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    // With nothing held, any size passes, even one above capacity_. Comparing bytes first keeps
    // capacity_ - bytes from wrapping.
    freed_.wait(guard, [&] { return held_ == 0 || (bytes <= capacity_ && held_ <= capacity_ - bytes); });
    held_ += bytes;
}

void StripBudget::give(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

uint64_t StripBudget::held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

uint64_t conversionRowBytes(uint32_t stride, uint32_t width) {
    constexpr uint64_t kPipeBytes = 4u << 20;
    const uint64_t target = uint64_t{6} * width;
    return 2 * uint64_t{stride} + 2 * target + (target > kPipeBytes ? target : kPipeBytes);
}
