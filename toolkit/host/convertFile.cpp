/*
 * Converts one image by feeding the filter's save with rows converted on the way. SaveWriter plays
 * both ends: as a RowWriter it settles the target's layout and converts rows for streamFile, and
 * as a RowSource it hands the finished rows from the pipe to saveRows. The steps build on each
 * other: check() fixes the format and stride, begin() makes the plan that transform() needs, and
 * write() stores the pipe that fetch() drains.
 */
#include "toolkit/host/convertFile.h"

#include <cstring>

#include "toolkit/host/commands.h"
#include "toolkit/host/formats.h"
#include "toolkit/host/progress.h"
#include "toolkit/host/rowConvert.h"
#include "toolkit/host/strict.h"
#include "toolkit/hostkernel/toolkitKernel.h"

namespace {

const char kNarrowedWarning[] = "16-bit samples saved as 8 bits (scaled with the maxval; 'pnmhost png' keeps 16 bits)";

// Converted rows through fltSave, taken from the pipe as the save asks.
class SaveWriter : public RowWriter, public RowSource {
public:
    // Filter and output name are kept by reference and must outlive the writer; the options are
    // copied, because check() may overwrite them.
    SaveWriter(const FilterEntries& filter, const std::string& out, const ConvertOptions& options)
        : filter_(filter), out_(out), options_(options) {
        toolkitBitmapInit(&target_);
    }

    Outcome check(const SourceImage& source) override {
        const Outcome empty = refuseEmptyImage(source);
        if (!empty.ok) return empty;
        // The input's kind replaces both format code and depth, and must do so before the stride
        // is computed from that depth.
        if (options_.likeInput) {
            const PnmFormat* format = formatLikeInput(source.info.formatCode, options_.plain);
            if (!format) return refused("the input's format code " + std::to_string(source.info.formatCode) + " is no PNM kind");
            options_.formatCode = format->code;
            options_.bitsPerPixel = format->bitsPerPixel;
        }
        return rowStrideFor(source.width(), source.height(), options_.bitsPerPixel, &targetStride_);
    }

    Outcome begin(const SourceImage& source, size_t* rowBytes) override {
        // Widened to 64 bits before multiplying, since stride times height may not fit in 32.
        sourceBytes_ = static_cast<uint64_t>(source.bitmap.rowStride) * static_cast<uint32_t>(source.height());
        plan_ = planConversion(source, options_.bitsPerPixel, targetStride_);
        source_ = &source;
        // The target has at most 8 bits a sample, so 16-bit gray or 48-bit colour loses precision;
        // a 1-bit target does not raise this warning.
        narrowed_ = (source.bitsPerPixel() == 16 || source.bitsPerPixel() == 48) && options_.bitsPerPixel != 1;
        target_.descriptor.width = source.width();
        target_.descriptor.height = source.height();
        target_.bitsPerPixel = options_.bitsPerPixel;
        target_.rowStride = targetStride_;
        PaletteEntry palette[FLT_MAX_PALETTE];
        const int32_t count = targetPalette(plan_, palette);
        if (count > 0) hostSetPalette(&target_.descriptor, palette, count);
        *rowBytes = targetStride_;
        return Outcome();
    }

    void transform(const uint8_t* in, uint8_t* out) override { convertRow(plan_, in, out); }

    Outcome write(RowPipe* pipe, const OutputFile& output) override {
        pipe_ = pipe;
        const uint32_t height = static_cast<uint32_t>(target_.descriptor.height);
        const uint64_t targetBytes = static_cast<uint64_t>(targetStride_) * height;
        // The total is the larger of the two sizes: with strides of 6000 in and 3000 out over 500
        // rows it is 3,000,000 bytes, not 1,500,000. A total of 0 is passed when progress is off.
        Progress progress("converting", displayName(out_, true),
                          options_.progress ? (targetBytes > sourceBytes_ ? targetBytes : sourceBytes_) : 0, height);
        const Outcome saved =
            saveRows(filter_, output.name(), &target_, options_.formatCode, options_.invert, this, &progress);
        // A failed save is returned as it is; only a good one is then judged by the strict rules,
        // with this writer's own remarks included.
        if (!saved.ok || !options_.strict) return saved;
        Remarks own;
        addRemarks(&own);
        return strictAfterSave(pipe, *source_, own);
    }

    void addRemarks(Remarks* remarks) const override {
        if (narrowed_) remarks->push_back(Remark{true, true, kNarrowedWarning, RemarkKind::NARROWED});
    }

    // Rows come in the pipe's order and the requested first row is ignored, so the save has to ask
    // from top to bottom, each row once. The buffer needs rowCount times targetStride_ bytes.
    int32_t fetch(uint8_t* buffer, int32_t, int32_t rowCount) override {
        for (int32_t r = 0; r < rowCount; ++r) {
            const uint8_t* row = pipe_->slotToDrain();
            if (!row) return HOST_STOPPED; // the load failed; it says why
            // Copied before drained() is called; the slot is not touched after that.
            std::memcpy(buffer + static_cast<size_t>(r) * targetStride_, row, targetStride_);
            pipe_->drained();
        }
        return RESULT_OK;
    }

private:
    const FilterEntries& filter_;
    const std::string& out_;
    ConvertOptions options_;
    ToolkitBitmap target_;
    uint32_t targetStride_ = 0;
    RowConversion plan_;
    RowPipe* pipe_ = nullptr;
    uint64_t sourceBytes_ = 0;
    bool narrowed_ = false; // 16-bit samples saved as 8-bit ones
    const SourceImage* source_ = nullptr;
};

} // namespace

StreamOutcome convertFile(const FilterEntries& filter, const std::string& in, const std::string& out,
                          const ConvertOptions& options) {
    SaveWriter writer(filter, out, options);
    return streamFile(filter, in, out, &writer, options.asLoaded);
}
