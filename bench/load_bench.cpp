// readRows per variant on a wide image (4096 pixels, 64 rows) held by the
// in-memory kernel: bytes of raster decoded per second.
#include <benchmark/benchmark.h>

#include <string>

#include "pnm/hooks.h"
#include "pnm/wrap.h"
#include "tests/testkernel/testKernel.h"

namespace {

// A multiple of 8, so a P4 row fills whole bytes (512) and the samples / 8 bytes written below
// cover the raster exactly, without row padding.
constexpr int kWidth = 4096;
constexpr int kRows = 64;

// A file of the variant; sample i of the raster has the value next(i).
std::string makeFile(int type, int maxval) {
    std::string s = "P" + std::to_string(type) + "\n" + std::to_string(kWidth) + " " + std::to_string(kRows) + "\n";
    if (type != 1 && type != 4) s += std::to_string(maxval) + "\n";
    const int samplesPerPixel = type == 3 || type == 6 ? 3 : 1;
    const long samples = static_cast<long>(kWidth) * kRows * samplesPerPixel;
    // The fixed seed gives each run the same file, so timings compare like with like.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        // Drops the low 8 bits, which repeat with short periods in such a generator; maxval + 1
        // makes maxval itself reachable.
        return (x >> 8) % static_cast<uint32_t>(maxval + 1);
    };
    switch (type) {
    case 1:
        for (long i = 0; i < samples; ++i) s += (next() ? "1 " : "0 ");
        break;
    case 4:
        // With maxval 1 the product is 0 or 255, so each byte holds eight pixels of one colour.
        for (long i = 0; i < samples / 8; ++i) s += static_cast<char>(next() * 255);
        break;
    case 2:
    case 3:
        // Breaks the line after 17 numbers regardless of rows: 4096 = 17 * 240 + 16, so text lines
        // run across row ends.
        for (long i = 0; i < samples; ++i) s += std::to_string(next()) + ((i + 1) % 17 ? " " : "\n");
        break;
    default:
        for (long i = 0; i < samples; ++i) {
            const uint32_t v = next();
            // Two-byte samples go most significant byte first, as PNM requires.
            if (maxval > 255) s += static_cast<char>(v >> 8);
            s += static_cast<char>(v & 0xFF);
        }
        break;
    }
    return s;
}

void decode(benchmark::State& state, int type, int maxval) {
    const std::string text = makeFile(type, maxval);
    tk::Scope scope;
    const FltHandle file = scope.kernel.openMemory(tk::bytesOf(text));
    ImageHeader h{};
    tk::Bytes strip, block(FILE_BLOCK_BYTES);
    for (auto _ : state) {
        // Reader and header start afresh in each iteration, so header parsing is timed too, spread
        // over 64 rows.
        FileReader in;
        h = ImageHeader{};
        if (!startReading(&in, file, block.data(), FILE_BLOCK_BYTES) || readHeader(&in, &h) != RESULT_OK) {
            state.SkipWithError("header");
            return;
        }
        // One row per strip: each readRows call below fills strip with a single row.
        h.rowsPerStrip = 1;
        h.rowStride = asSigned(rowStrideOf(h.bitsPerPixel, h.width));
        strip.resize(static_cast<size_t>(h.rowStride));
        for (int r = 0; r < kRows; ++r)
            if (readRows(&in, &h, strip.data()) != RESULT_OK) {
                state.SkipWithError("row");
                return;
            }
        benchmark::DoNotOptimize(strip.data());
        scope.kernel.clearLog();
    }
    // Raster bytes as stored, separators included: P1 counts 4096 * 64 * 2 = 524288 per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() - static_cast<size_t>(h.dataOffset)));
    // Unlike bytes, pixels compare across variants whose samples differ in stored size.
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kRows, benchmark::Counter::kIsRate);
    scope.kernel.closeHandle(file);
}

BENCHMARK_CAPTURE(decode, p1_ascii_bits, 1, 1);
BENCHMARK_CAPTURE(decode, p4_raw_bits, 4, 1);
BENCHMARK_CAPTURE(decode, p2_ascii_gray8, 2, 255);
BENCHMARK_CAPTURE(decode, p2_ascii_gray16, 2, 65535);
BENCHMARK_CAPTURE(decode, p3_ascii_color8, 3, 255);
BENCHMARK_CAPTURE(decode, p3_ascii_color16, 3, 65535);
BENCHMARK_CAPTURE(decode, p5_raw_gray8_clamped, 5, 200);
BENCHMARK_CAPTURE(decode, p5_raw_gray16, 5, 65535);
BENCHMARK_CAPTURE(decode, p6_raw_color8, 6, 255);
BENCHMARK_CAPTURE(decode, p6_raw_color16, 6, 65535);

} // namespace
