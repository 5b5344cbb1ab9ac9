// One contender's single run over one file, as the benchmark's worker
// process makes it: the time of its work alone (opening, reading, decoding
// or encoding, closing), and the sum of what it produced (timed runs) or the
// digest of the pixels (checks).
#ifndef BENCH_WORKERS_H
#define BENCH_WORKERS_H

#include <cstdint>
#include <string>

namespace bench {

struct Outcome {
    bool ok = false;
    int64_t ns = 0;
    uint64_t value = 0; // the sum, or the digest
    std::string error;
};

// The filter through the stand-in kernel, natively and in the Windows build.
Outcome filterDecode(const std::string& path, bool digest);
// Writes `out` as PNM type 1..6 from the pixels of the raw file `source`.
Outcome filterEncode(int type, const std::string& source, const std::string& out);

// Natively: "limit", "netpbm", "stb" (decode only). The encoding limit
// writes the bytes of `expected` in row-sized chunks.
Outcome peerDecode(const std::string& contender, const std::string& path, bool digest);
Outcome peerEncode(const std::string& contender, int type, const std::string& source, const std::string& out,
                   const std::string& expected);

} // namespace bench

#endif // BENCH_WORKERS_H
