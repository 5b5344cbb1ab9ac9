// The benchmark run: makes the images, checks every decoder's pixels, then
// times the contenders as separate worker processes, alternating them round
// by round, and writes the tables.
#ifndef BENCH_DRIVER_H
#define BENCH_DRIVER_H

#include <string>

namespace bench {

struct RunOptions {
    std::string self;    // this program, started as the worker
    std::string dir;     // images and outputs
    std::string out;     // the tables, as Markdown
    std::string wineExe; // the Windows build of this program, or empty
    int runs = 7;
    bool small = false;  // tiny images, for a check that the benchmark works
};

int runBenchmark(const RunOptions& options);

} // namespace bench

#endif // BENCH_DRIVER_H
