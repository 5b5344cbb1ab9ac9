// A stream whose load side throws: the writer's thread is ended and joined
// on that path too (a joinable thread left behind would end the program),
// the output stays unwritten, and the cause reaches the caller as an
// outcome or, from outside the filter's call, as the exception itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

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

TEST_F(RowStreamThrows, OutsideTheFiltersCallTheExceptionPassesOnAfterTheJoin) {
    // No rows: the host calls begin itself once the load is done (other
    // readers refuse a height of 0: written as loaded).
    ThrowingWriter writer(-1);
    EXPECT_THROW(streamFile(filter, "empty.pgm", "out.pgm", &writer, true), std::runtime_error);
    EXPECT_FALSE(exists("out.pgm"));
}

} // namespace
