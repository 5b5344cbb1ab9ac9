// The rows of a batch's conversions within one budget: a reservation that
// does not fit waits for the others, one alone always runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "toolkit/host/stripBudget.h"

namespace {

TEST(StripBudget, AReservationThatDoesNotFitWaitsForTheOthers) {
    StripBudget budget(100);
    std::atomic<bool> second{false};
    std::thread t;
    {
        const StripReservation first(budget, 60);
        t = std::thread([&] {
            const StripReservation other(budget, 60);
            second = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(second) << "60 + 60 bytes ran together in a budget of 100";
        {
            const StripReservation small(budget, 40); // fits beside the first
            EXPECT_EQ(budget.held(), 100u);
        }
        EXPECT_FALSE(second);
    } // the first ends here
    t.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(budget.held(), 0u);
}

TEST(StripBudget, OneAloneAlwaysRunsWhateverItNeeds) {
    StripBudget budget(100);
    { const StripReservation huge(budget, UINT64_MAX / 2); }
    EXPECT_EQ(budget.held(), 0u);
}

TEST(StripBudget, CountsTheRowsOfAConversion) {
    EXPECT_EQ(conversionRowBytes(8, 2), 2 * 8 + 2 * 12 + (4u << 20));
    // Rows of 256 MiB: no pipe of 4 MiB holds one; it holds one row.
    EXPECT_EQ(conversionRowBytes(1u << 28, 1u << 28), (uint64_t{2} << 28) + 3 * (uint64_t{6} << 28));
}

} // namespace
