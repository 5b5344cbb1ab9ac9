// writeRows per variant on a wide row, over the in-memory test kernel (whose
// own bookkeeping per write is part of what is measured), and one whole
// fltSave per variant. Pixels per second are the figure to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "pnm/hooks.h"
#include "pnm/wrap.h"
#include "tests/testkernel/testKernel.h"
#include "tests/support/saveHarness.h"

namespace {

constexpr char16_t kName[] = u"bench.pnm";

ImageHeader headerFor(int32_t type, int32_t width) { return savehost::saveHeader(type, width, INT32_MAX); }

void WriteRows(benchmark::State& state) {
    const int32_t type = static_cast<int32_t>(state.range(0));
    const int32_t width = static_cast<int32_t>(state.range(1));
    tk::Scope scope;
    ImageHeader h = headerFor(type, width);
    std::vector<uint8_t> row(asBits(h.rowStride));
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 131 % 256); // 1 to 3 digits
    std::vector<uint8_t> line(asBits(h.bytesPerRow));
    const FltHandle file = hostOpen(kName, OPEN_WRITE_ACCESS, OPEN_WRITE_PERMISSION);
    std::vector<uint8_t> block(FILE_BLOCK_BYTES);
    FileWriter out;
    startWriting(&out, file, block.data());
    for (auto _ : state) {
        const int32_t result = writeRows(row.data(), line.data(), &out, &h);
        benchmark::DoNotOptimize(result);
        // Keep the in-memory file and the call log from growing.
        if (out.fill == 0) (void)hostSeek64(file, 0, SEEK_FROM_START);
        scope.kernel.clearLog();
    }
    hostClose(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * h.rowStride);
}

// Variant (pnmType) and width in pixels.
BENCHMARK(WriteRows)->ArgNames({"P", "width"})->ArgsProduct({{1, 2, 3, 4, 5, 6}, {4096}});

// A whole save, 4096 x 64, the host's rows complemented by the driver.
void SaveImage(benchmark::State& state) {
    static const int32_t formats[] = {0, FMT_PBM_ASCII, FMT_PGM_ASCII, FMT_PPM_ASCII,
                                      FMT_PBM_RAW, FMT_PGM_RAW, FMT_PPM_RAW};
    static const int32_t bits[] = {0, 1, 8, 24, 1, 8, 24};
    const int type = static_cast<int>(state.range(0));
    constexpr int32_t kWidth = 4096, kHeight = 64;
    for (auto _ : state) {
        tk::Scope scope;
        savehost::Save save(formats[type], bits[type], kWidth, kHeight);
        if (bits[type] == 8) { // maxval 255: the negative spans every byte value
            save.setPalette(savehost::grayRamp(255));
        }
        save.host.nullBlock = true;
        save.host.fill = [](int32_t index, uint8_t* buffer, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(i * 131 + static_cast<uint32_t>(index));
        };
        benchmark::DoNotOptimize(save.run());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

BENCHMARK(SaveImage)->ArgName("P")->DenseRange(1, 6);

} // namespace
