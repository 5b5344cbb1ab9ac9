/*
 * Hands row slots between two threads under one lock. The lock covers the counters and flags, not
 * the row bytes: a slot belongs to the producer until filled() and to the consumer until
 * drained(), so rows are written and read without it. allocate comes before either thread uses the
 * pipe.
 */
#include "toolkit/host/rowPipe.h"

#include <new>

bool RowPipe::allocate(size_t rowBytes, uint32_t slots) {
    if (slots < 1) slots = 1;
    const size_t each = rowBytes ? rowBytes : 1;
    // Keeps each * slots from overflowing size_t.
    if (each > SIZE_MAX / slots) return false;
    storage_.reset(new (std::nothrow) uint8_t[each * slots]);
    if (!storage_) return false;
    rowBytes_ = rowBytes;
    slotBytes_ = each;
    slots_ = slots;
    return true;
}

uint8_t* RowPipe::slotToFill() {
    std::unique_lock<std::mutex> guard(lock_);
    notFull_.wait(guard, [this] { return stopped_ || filled_ - drained_ < slots_; });
    if (stopped_) return nullptr;
    // The counters only grow and the remainder picks the slot: with 3 slots, 4 filled and 2
    // drained, the next fill takes slot 1 and the next drain slot 2.
    return storage_.get() + (filled_ % slots_) * slotBytes_;
}

void RowPipe::filled() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++filled_;
    }
    notEmpty_.notify_one();
}

void RowPipe::producerDone() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    notEmpty_.notify_one();
}

const uint8_t* RowPipe::slotToDrain() {
    std::unique_lock<std::mutex> guard(lock_);
    notEmpty_.wait(guard, [this] { return stopped_ || done_ || filled_ > drained_; });
    // producerDone still lets the rows already filled be drained, while stop drops them at once.
    if (stopped_ || filled_ == drained_) return nullptr;
    return storage_.get() + (drained_ % slots_) * slotBytes_;
}

void RowPipe::drained() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++drained_;
    }
    notFull_.notify_one();
}

void RowPipe::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    notFull_.notify_all();
    notEmpty_.notify_all();
}
