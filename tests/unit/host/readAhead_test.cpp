// The kernel's read-ahead window over a fake file that counts its calls and
// can fail: every result equals what the same calls give straight on the
// file (random mixes of reads, seeks and writes, short reads, a bad byte,
// failing writes), and only reads past the window and seeks outside it
// reach the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/hostkernel/readAhead.h"

namespace {

// Compares ReadAhead with plain file access over files held in memory. FakeOs performs the
// platform calls on a FakeFile and counts them, and the file can be told to give short reads, a
// bad byte or failing writes. The random test sends one sequence of calls both straight to a file
// and through a window over an equal file, and wants equal results at every step. The fixed tests
// then check the counters, to show which calls reached the file.
struct FakeFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    int64_t badAt = -1;      // a read reaching this byte stops before it; one starting on it fails
    uint32_t perRead = 0;    // at most this many bytes a read call (0: no limit)
    bool writesFail = false;
    int reads = 0, seeks = 0, writes = 0;
};

// What the kernel's platform calls do, over a FakeFile.
struct FakeOs {
    // A pointer, so that a copy of FakeOs held by the window works on the file and counters the
    // test looks at.
    FakeFile* f;
    int64_t readOnce(void* buffer, uint32_t count) {
        ++f->reads;
        const int64_t size = static_cast<int64_t>(f->bytes.size());
        if (f->position == f->badAt) return -1;
        // A seek may leave the position past the end; such a read gives 0, not an error.
        int64_t n = f->position < size ? size - f->position : 0;
        if (n > count) n = count;
        if (f->perRead && n > f->perRead) n = f->perRead;
        // With badAt 333, a read of 10 from 330 gives 3 bytes, and the next one starts on the bad
        // byte and fails.
        if (f->badAt > f->position && n > f->badAt - f->position) n = f->badAt - f->position;
        if (n > 0) std::copy_n(f->bytes.begin() + f->position, n, static_cast<uint8_t*>(buffer));
        f->position += n;
        return n;
    }
    int64_t readAll(void* buffer, uint32_t count) {
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t done = 0;
        while (done < count) {
            const int64_t got = readOnce(out + done, count - done);
            // Bytes already read win over the error. The position stays on the bad byte, so the
            // next call reports it.
            if (got < 0) return done ? int64_t{done} : -1;
            if (got == 0) break;
            done += static_cast<uint32_t>(got);
        }
        return done;
    }
    int64_t write(const void* buffer, uint32_t count) {
        ++f->writes;
        if (f->writesFail) return -1;
        const auto* in = static_cast<const uint8_t*>(buffer);
        const size_t end = static_cast<size_t>(f->position) + count;
        // Writing past the end fills the gap with zeros.
        if (f->bytes.size() < end) f->bytes.resize(end, 0);
        std::copy_n(in, count, f->bytes.begin() + f->position);
        f->position += count;
        return count;
    }
    int64_t seek(int64_t offset, int origin) {
        ++f->seeks;
        // The sum is not checked for overflow, so an offset leading past INT64_MAX has to be
        // stopped before this call; NearTheLimits expects no file seek for one.
        const int64_t target = origin == 0 ? offset : f->position + offset;
        if (target < 0) return -1;
        f->position = target;
        return target;
    }
};

std::vector<uint8_t> numbered(size_t n) {
    std::vector<uint8_t> b(n);
    // Since 7 is odd, the values repeat only after 256 bytes, so data from an offset wrong by less
    // than that shows as a difference.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

struct Mix {
    uint32_t capacity;
    uint32_t perRead;
    int64_t badAt;
};

class ReadAheadMatchesUnbuffered : public ::testing::TestWithParam<Mix> {};

TEST_P(ReadAheadMatchesUnbuffered, OnRandomCalls) {
    const Mix mix = GetParam();
    FakeFile plain, buffered;
    plain.bytes = buffered.bytes = numbered(700);
    plain.perRead = buffered.perRead = mix.perRead;
    plain.badAt = buffered.badAt = mix.badAt;
    FakeOs direct{&plain};
    ReadAhead<FakeOs> window(FakeOs{&buffered}, mix.capacity);

    // A fixed seed makes each run the same, so the step number in a failure is enough to find it
    // again.
    uint32_t x = 2024;
    auto next = [&](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return (x >> 8) % n;
    };
    for (int step = 0; step < 4000; ++step) {
        const uint32_t what = next(100);
        std::string call;
        int64_t want = 0, have = 0;
        if (what < 60) {
            const uint32_t count = next(4) == 0 ? next(300) : next(40);
            // The spare byte shows a write past count, and the 0xEE filling shows a change behind
            // a short read. It also keeps the pointer valid for a count of 0.
            std::vector<uint8_t> a(count + 1, 0xEE), b(count + 1, 0xEE);
            want = direct.readAll(a.data(), count);
            have = window.read(b.data(), count);
            ASSERT_EQ(a, b) << "step " << step << ": bytes of read " << count;
            call = "read " + std::to_string(count);
        } else if (what < 90) {
            const int origin = static_cast<int>(next(2));
            // Gives -20 to 179 from the start and -100 to 99 from the position, so some targets
            // are negative and must fail in both files alike.
            const int64_t offset = static_cast<int64_t>(next(200)) - (origin == 0 ? 20 : 100);
            want = direct.seek(offset, origin);
            have = window.seek(offset, origin);
            call = "seek " + std::to_string(offset) + " from " + std::to_string(origin);
        } else {
            // Switches both files together; the right side is evaluated before either flag
            // changes.
            if (next(4) == 0) plain.writesFail = buffered.writesFail = !plain.writesFail;
            const uint8_t text[5] = {uint8_t(step), uint8_t(step >> 8), 1, 2, 3};
            const uint32_t count = next(6);
            want = direct.write(text, count);
            have = window.write(text, count);
            call = "write " + std::to_string(count);
        }
        ASSERT_EQ(have, want) << "step " << step << ": " << call;
    }
    // The positions of the two files are not compared, because the window may have read ahead of
    // its caller.
    EXPECT_EQ(buffered.bytes, plain.bytes);
}

INSTANTIATE_TEST_SUITE_P(Mixes, ReadAheadMatchesUnbuffered,
                         ::testing::Values(Mix{0, 0, -1}, Mix{1, 0, -1}, Mix{16, 0, -1}, Mix{64, 0, -1},
                                           Mix{64, 5, -1}, Mix{64, 0, 333}, Mix{256, 3, 90}, Mix{4096, 0, -1}));

class ReadAheadCalls : public ::testing::Test {
protected:
    FakeFile file;
    ReadAhead<FakeOs> window{FakeOs{&file}, 256};
    void SetUp() override { file.bytes = numbered(1000); }
    // An error and the end of the file both give an empty result; tests that must tell them apart
    // call window.read themselves.
    std::vector<uint8_t> read(uint32_t count) {
        std::vector<uint8_t> b(count);
        const int64_t n = window.read(b.data(), count);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    std::vector<uint8_t> at(size_t offset, size_t count) {
        return {file.bytes.begin() + offset, file.bytes.begin() + offset + count};
    }
};

TEST_F(ReadAheadCalls, ReadsAndSeeksInsideTheWindowStayOffTheFile) {
    EXPECT_EQ(read(10), at(0, 10));
    EXPECT_EQ(file.reads, 1);
    EXPECT_EQ(read(10), at(10, 10));
    EXPECT_EQ(window.seek(-15, 1), 5);
    EXPECT_EQ(read(5), at(5, 5));
    EXPECT_EQ(window.seek(252, 0), 252);
    // The first read loaded bytes 0 to 255, so 4 bytes come from the window and the other 2 need
    // the second file read.
    EXPECT_EQ(read(6), at(252, 6)) << "across the window's end";
    EXPECT_EQ(file.reads, 2);
    EXPECT_EQ(window.seek(0, 0), 0) << "the window has moved on";
    EXPECT_EQ(read(1), at(0, 1));
    EXPECT_EQ(file.seeks, 1);
    EXPECT_EQ(file.reads, 3);
}

TEST_F(ReadAheadCalls, AReadAsLargeAsTheWindowGoesStraightToTheCaller) {
    EXPECT_EQ(read(4), at(0, 4));
    // The first read left 256 - 4 = 252 bytes in the window. The remaining 348 are no fewer than
    // its capacity, so they skip the buffer.
    EXPECT_EQ(read(600), at(4, 600)) << "252 from the window, the rest in one read";
    EXPECT_EQ(file.reads, 2);
    EXPECT_EQ(read(4), at(604, 4));
}

TEST_F(ReadAheadCalls, AWriteLandsWhereTheCallerStandsAndDropsTheWindow) {
    EXPECT_EQ(read(10), at(0, 10));
    EXPECT_EQ(window.seek(-5, 1), 5);
    const uint8_t text[2] = {'X', 'Y'};
    // The file itself stands at 256 after the read-ahead, the caller at 5; the window has to move
    // the file back before it writes.
    EXPECT_EQ(window.write(text, 2), 2);
    EXPECT_EQ(file.bytes[5], 'X');
    EXPECT_EQ(file.bytes[6], 'Y');
    EXPECT_EQ(read(3), at(7, 3)) << "read again from the file";
    EXPECT_EQ(file.reads, 2);
    file.writesFail = true;
    EXPECT_EQ(window.write(text, 2), -1) << "the failure shows at the write";
}

TEST_F(ReadAheadCalls, TheEndOfTheFileAndAnErrorShowAtTheReadThatMeetsThem) {
    file.badAt = 600;
    EXPECT_EQ(read(590), at(0, 590));
    // The error is not lost with the 10 good bytes: it shows at the next read that asks for data,
    // and the empty read in between does not use it up.
    EXPECT_EQ(read(20), at(590, 10)) << "short: the bad byte";
    EXPECT_EQ(window.read(nullptr, 0), 0);
    std::vector<uint8_t> b(4);
    EXPECT_EQ(window.read(b.data(), 4), -1);
    EXPECT_EQ(window.seek(990, 0), 990);
    EXPECT_EQ(read(20), at(990, 10)) << "short: the end";
    EXPECT_EQ(window.read(b.data(), 4), 0);
    EXPECT_EQ(window.seek(-2000, 1), -1);
    EXPECT_EQ(window.seek(0, 1), 1000) << "a failed seek keeps the position";
}

// Relative seeks from inside a window, at its edges and at the ends of the
// 64-bit range: each lands where the same seek on the file lands, and one
// beyond every position fails at once, keeping the position.
TEST(ReadAheadRelativeSeeks, NearTheLimits) {
    struct Case {
        const char* name;
        int64_t offset;
        int64_t result;
        // Failed seeks count too, since FakeOs::seek counts before it checks the target.
        int fileSeeks;
    };
    // From 20, an offset of 236 lands on 256, the window's end, which still needs no file seek.
    // INT64_MAX - 19 would overflow when added to 20 and is refused without asking the file.
    const Case cases[] = {
        {"to the window's start", -20, 0, 0},
        {"to its end", 236, 256, 0},
        {"just before its start", -21, -1, 1},
        {"just past its end", 237, 257, 1},
        {"to the largest position", INT64_MAX - 20, INT64_MAX, 1},
        {"one past the largest position", INT64_MAX - 19, -1, 0},
        {"the largest offset", INT64_MAX, -1, 0},
        {"the smallest offset", INT64_MIN, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFile file;
        file.bytes = numbered(1000);
        ReadAhead<FakeOs> window{FakeOs{&file}, 256};
        std::vector<uint8_t> b(20);
        ASSERT_EQ(window.read(b.data(), 20), 20); // the window is [0, 256), the caller at 20
        EXPECT_EQ(window.seek(c.offset, 1), c.result);
        EXPECT_EQ(file.seeks, c.fileSeeks);
        // A relative seek of 0 only reports the position, which must still be 20 after a failure.
        EXPECT_EQ(window.seek(0, 1), c.result < 0 ? 20 : c.result);
    }
}

} // namespace
