// pnmbench: the filter against the limit and its peers.
//   pnmbench run DIR [--runs N] [--out FILE] [--wine EXE] [--small]
//   pnmbench worker decode CONTENDER FILE [--digest]
//   pnmbench worker encode CONTENDER TYPE SOURCE OUT [EXPECTED]
//   pnmbench images DIR COUNT (small images for scripts/bench_batch.sh)
// A worker prints "ns=N value=HEX rss=KiB" (or "error=TEXT") on one line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchImages.h"
#include "bench/benchWorkers.h"
#ifndef _WIN32
#include "bench/benchDriver.h"
#endif

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: pnmbench run DIR [--runs N] [--out FILE] [--wine EXE] [--small]\n"
                 "       pnmbench worker decode CONTENDER FILE [--digest]\n"
                 "       pnmbench worker encode CONTENDER TYPE SOURCE OUT [EXPECTED]\n"
                 "       pnmbench images DIR COUNT\n");
    return 2;
}

// The process's peak resident memory in KiB, where the system tells it
// (Linux: VmHWM, which unlike the rusage of a spawned child does not start
// from its parent's); 0 elsewhere.
long peakKiB() {
    long kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
        std::fclose(f);
    }
    return kib;
}

int worker(const std::vector<std::string>& a) {
    bench::Outcome o;
    if (a.size() >= 4 && a[1] == "decode") {
        const bool digest = a.size() > 4 && a[4] == "--digest";
#ifdef _WIN32
        o = a[2] == "filter" ? bench::filterDecode(a[3], digest) : bench::Outcome{};
#else
        o = a[2] == "filter" ? bench::filterDecode(a[3], digest) : bench::peerDecode(a[2], a[3], digest);
#endif
    } else if (a.size() >= 6 && a[1] == "encode") {
        const int type = std::atoi(a[3].c_str());
        const std::string expected = a.size() > 6 ? a[6] : "";
#ifdef _WIN32
        o = a[2] == "filter" ? bench::filterEncode(type, a[4], a[5]) : bench::Outcome{};
#else
        o = a[2] == "filter" ? bench::filterEncode(type, a[4], a[5]) : bench::peerEncode(a[2], type, a[4], a[5], expected);
#endif
    } else {
        return usage();
    }
    if (!o.ok) {
        std::printf("error=%s\n", o.error.empty() ? "failed" : o.error.c_str());
        return 1;
    }
    std::printf("ns=%" PRId64 " value=%016" PRIx64 " rss=%ld\n", o.ns, o.value, peakKiB());
    return 0;
}

// COUNT small images into DIR for the batch benchmark: the six variants in
// turn, each side 32 to 256 pixels, with the pixels of seed i, in the
// layouts netpbm writes; the same files on every run.
int images(const std::vector<std::string>& a) {
    if (a.size() != 3) return usage();
    const long count = std::atol(a[2].c_str());
    static const char* const kExtension[7] = {"", "pbm", "pgm", "ppm", "pbm", "pgm", "ppm"};
    for (long i = 0; i < count; ++i) {
        const int type = 1 + static_cast<int>(i % 6);
        const uint32_t mixed = static_cast<uint32_t>(i + 1) * 2654435761u;
        const uint32_t width = 32 + (mixed >> 8) % 225, height = 32 + (mixed >> 20) % 225;
        const bool bitmap = type == 1 || type == 4;
        const bench::Layout layout = type == 1 ? bench::Layout::DigitLines
                                     : type == 2 || type == 3 ? bench::Layout::NumberLines
                                                              : bench::Layout::Raw;
        const bench::Variant v{"batch", type, width, height, bitmap ? 1u : 255u, layout, static_cast<uint32_t>(i), true};
        char name[32];
        std::snprintf(name, sizeof name, "/img%05ld.%s", i, kExtension[type]);
        bench::writeImage(a[1] + name, v);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return usage();
    if (a[0] == "worker") return worker(a);
    if (a[0] == "images") return images(a);
#ifndef _WIN32
    if (a[0] == "run" && a.size() >= 2) {
        bench::RunOptions options;
        options.self = argv[0];
        options.dir = a[1];
        for (size_t i = 2; i < a.size(); ++i) {
            if (a[i] == "--small") options.small = true;
            else if (a[i] == "--runs" && i + 1 < a.size()) options.runs = std::atoi(a[++i].c_str());
            else if (a[i] == "--out" && i + 1 < a.size()) options.out = a[++i];
            else if (a[i] == "--wine" && i + 1 < a.size()) options.wineExe = a[++i];
            else return usage();
        }
        if (options.runs < 1) return usage();
        return bench::runBenchmark(options);
    }
#endif
    return usage();
}
