// The memory the rows of a batch's conversions take at once. Each
// conversion holds a few rows of its image at a time (the filter's strip
// and read buffer, the pipe between the load and the save, the save's row
// and line buffers), and a row is as wide as a header says: eight files
// with rows of 256 MiB on eight threads would hold gigabytes. So every
// conversion reserves its rows' bytes before it loads; a reservation that
// does not fit waits for others to end, and -j yields to the budget: jobs
// run side by side only while their rows fit in it together. One
// conversion alone always runs, whatever it needs.
#ifndef PNMHOST_STRIP_BUDGET_H
#define PNMHOST_STRIP_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

// 1 GiB for a 64-bit host, 512 MiB for the 32-bit one, whose address
// space is 2 GiB.
constexpr uint64_t kStripBudget = sizeof(void*) >= 8 ? uint64_t{1} << 30 : uint64_t{1} << 29;

class StripBudget {
public:
    explicit StripBudget(uint64_t capacity) : capacity_(capacity) {}
    static StripBudget& process(); // the host's one, of kStripBudget
    void take(uint64_t bytes);     // waits while others hold too much for it to fit
    void give(uint64_t bytes);
    uint64_t held() const;

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;
    uint64_t capacity_, held_ = 0;
};

// The bytes a conversion's rows take at most for an image of `width`
// pixels whose bitmap rows are `stride` bytes: the filter's strip and read
// buffer (the stride each), the target's row in the save's buffers (at
// most 6 bytes a pixel, 16-bit RGB, twice) and the pipe of rows (4 MiB, or
// one such row).
uint64_t conversionRowBytes(uint32_t stride, uint32_t width);

// A reservation for as long as it lives.
class StripReservation {
public:
    StripReservation(StripBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.take(bytes_); }
    ~StripReservation() { budget_.give(bytes_); }
    StripReservation(const StripReservation&) = delete;
    StripReservation& operator=(const StripReservation&) = delete;

private:
    StripBudget& budget_;
    uint64_t bytes_;
};

#endif // PNMHOST_STRIP_BUDGET_H
