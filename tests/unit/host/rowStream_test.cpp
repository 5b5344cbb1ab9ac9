// A stream whose load side throws: the writer's thread is ended and joined
// on that path too (a joinable thread left behind would end the program),
// the output stays unwritten, and the cause reaches the caller as an
// outcome or, from outside the filter's call, as the exception itself. And
// one whose save side throws, inside the filter's fetchRows or on the
// writer's thread: the cause is the outcome there too.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "toolkit/host/image.h"
#include "toolkit/host/platform.h"
#include "toolkit/host/rowStream.h"

namespace {

// Throws from begin or from the row given; writes whatever rows arrive.
class ThrowingWriter : public RowWriter {
public:
    explicit ThrowingWriter(int throwAtRow) : throwAtRow_(throwAtRow) {}
    Outcome check(const SourceImage&) override { return Outcome(); }
    Outcome begin(const SourceImage& source, size_t* rowBytes) override {
        if (throwAtRow_ < 0) throw std::runtime_error("the writer broke in begin");
        *rowBytes = source.bitmap.rowStride;
        return Outcome();
    }
    void transform(const uint8_t*, uint8_t*) override {
        if (rows_++ == throwAtRow_) throw std::runtime_error("the writer broke in a row");
    }
    Outcome write(RowPipe* pipe, const OutputFile&) override {
        while (pipe->slotToDrain()) pipe->drained();
        return Outcome();
    }

private:
    int throwAtRow_;
    int rows_ = 0;
};

// Saves through the filter, whose fetchRows gets a throw for its rows; or
// throws on the writer's thread before saving.
class ThrowingSaver : public RowWriter, public RowSource {
public:
    enum Throw { FETCH_FAILURE, FETCH_MEMORY, WRITE_FAILURE };
    ThrowingSaver(const FilterEntries& filter, Throw what) : filter_(filter), what_(what) { toolkitBitmapInit(&target_); }
    Outcome check(const SourceImage&) override { return Outcome(); }
    Outcome begin(const SourceImage& source, size_t* rowBytes) override {
        target_.descriptor.width = source.width();
        target_.descriptor.height = source.height();
        target_.bitsPerPixel = 24;
        target_.rowStride = (24u * static_cast<uint32_t>(source.width()) + 31u) / 32u * 4u;
        *rowBytes = source.bitmap.rowStride;
        return Outcome();
    }
    void transform(const uint8_t*, uint8_t*) override {}
    Outcome write(RowPipe*, const OutputFile& output) override {
        if (what_ == WRITE_FAILURE) throw std::runtime_error("the writer broke on its thread");
        return saveRows(filter_, output.name(), &target_, FMT_PPM_RAW, false, this, nullptr);
    }
    int32_t fetch(uint8_t*, int32_t, int32_t) override {
        if (what_ == FETCH_MEMORY) throw std::bad_alloc();
        throw std::runtime_error("the source broke in fetchRows");
    }

private:
    const FilterEntries& filter_;
    Throw what_;
    ToolkitBitmap target_;
};

bool exists(const std::string& path) { return std::ifstream(path).good(); }

class RowStreamThrows : public ::testing::Test {
protected:
    FilterEntries filter{};
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(loadFilter(&filter, &error)) << error;
        std::ofstream("rows.pgm", std::ios::binary) << "P2 2 3 255\n1 2\n3 4\n5 6\n";
        std::ofstream("empty.pgm", std::ios::binary) << "P2 2 0 255\n";
        std::remove("out.pgm");
    }
};

TEST_F(RowStreamThrows, InBeginOrARowTheCauseIsTheOutcome) {
    for (int row : {-1, 0, 2}) {
        SCOPED_TRACE(row);
        ThrowingWriter writer(row);
        const StreamOutcome o = streamFile(filter, "rows.pgm", "out.pgm", &writer, false);
        EXPECT_FALSE(o.outcome.ok);
        EXPECT_NE(o.outcome.message.find("the writer broke"), std::string::npos) << o.outcome.message;
        EXPECT_FALSE(exists("out.pgm"));
    }
}

TEST_F(RowStreamThrows, InTheSaveTheCauseIsTheOutcome) {
    const struct {
        ThrowingSaver::Throw what;
        const char* cause;
    } cases[] = {{ThrowingSaver::FETCH_FAILURE, "the source broke in fetchRows"},
                 {ThrowingSaver::FETCH_MEMORY, "not enough memory"},
                 {ThrowingSaver::WRITE_FAILURE, "the writer broke on its thread"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        ThrowingSaver saver(filter, c.what);
        const StreamOutcome o = streamFile(filter, "rows.pgm", "out.pgm", &saver, false);
        EXPECT_FALSE(o.outcome.ok);
        EXPECT_EQ(o.outcome.message, c.cause);
        EXPECT_FALSE(exists("out.pgm"));
    }
}

TEST_F(RowStreamThrows, OutsideTheFiltersCallTheExceptionPassesOnAfterTheJoin) {
    // No rows: the host calls begin itself once the load is done (other
    // readers refuse a height of 0: written as loaded).
    ThrowingWriter writer(-1);
    EXPECT_THROW(streamFile(filter, "empty.pgm", "out.pgm", &writer, true), std::runtime_error);
    EXPECT_FALSE(exists("out.pgm"));
}

} // namespace
