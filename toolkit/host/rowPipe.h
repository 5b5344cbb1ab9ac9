// A bounded queue of rows from one producer thread to one consumer thread:
// a ring of slots of one row each, filled and drained in order. Either side
// can give up, and the other then stops waiting.
#ifndef PNMHOST_ROW_PIPE_H
#define PNMHOST_ROW_PIPE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class RowPipe {
public:
    // `slots` (at least 1) of `rowBytes` each; false when the memory is not there.
    bool allocate(size_t rowBytes, uint32_t slots);
    size_t rowBytes() const { return rowBytes_; }

    // Producer: a free slot to fill, waiting for one; null once stopped.
    uint8_t* slotToFill();
    void filled();       // the slot from slotToFill holds its row
    void producerDone(); // no more rows

    // Consumer: the next filled slot, waiting for one; null once stopped,
    // or when the producer is done and every row was drained.
    const uint8_t* slotToDrain();
    void drained(); // the slot from slotToDrain is free again

    void stop(); // either side gives up: every wait ends with null

private:
    std::mutex lock_;
    std::condition_variable notFull_, notEmpty_;
    std::unique_ptr<uint8_t[]> storage_;
    size_t rowBytes_ = 0;
    size_t slotBytes_ = 1; // a row of 0 bytes still gets a slot of its own
    uint32_t slots_ = 0;
    uint64_t filled_ = 0, drained_ = 0; // rows so far
    bool done_ = false, stopped_ = false;
};

#endif // PNMHOST_ROW_PIPE_H
