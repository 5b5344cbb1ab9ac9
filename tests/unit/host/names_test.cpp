// Names from users: shown escaped, kept byte for byte through UTF-16 and
// back, and Windows device names told from files.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/host/deviceNames.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/streamLimit.h"
#include "toolkit/host/text.h"

namespace {

struct ShownCase {
    std::string name, shown, json;
};

const ShownCase kShown[] = {
    {"plain.pgm", "plain.pgm", "\"plain.pgm\""},
    {"e\033]0;pwned\007.pgm", "e\\x1b]0;pwned\\x07.pgm", "\"e\\u001b]0;pwned\\u0007.pgm\""},
    {"tab\tnew\nline\r", "tab\\tnew\\nline\\r", "\"tab\\u0009new\\u000aline\\u000d\""},
    {"del\x7f", "del\\x7f", "\"del\\u007f\""},
    {"c1\xc2\x9b" "31m", "c1\\u009b31m", "\"c1\\u009b31m\""},
    {"caf\xc3\xa9_\xe4\xb8\xad.pgm", "caf\xc3\xa9_\xe4\xb8\xad.pgm", "\"caf\xc3\xa9_\xe4\xb8\xad.pgm\""},
    {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9", "\"latin1 \\udce9t\\udce9\""},
    {"dir\\name \"q\"", "dir\\name \"q\"", "\"dir\\\\name \\\"q\\\"\""},
};

TEST(ShownName, EscapesWhatATerminalWouldObey) {
    for (const ShownCase& c : kShown) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownName(c.name), c.shown);
        EXPECT_EQ(jsonString(c.name), c.json);
        EXPECT_EQ(shownName(shownName(c.name)), c.shown) << "escaping twice changes nothing";
    }
}

TEST(Names, NotUtf8ComeBackByteForByte) {
    const std::string names[] = {"\xff\xfe.ppm", "\xe9t\xe9.pgm", "\xc3", "\xed\xb2\x80 surrogate in UTF-8",
                                 "\xf8\x88\x80\x80\x80", "ok \xf0\x9f\x98\x80", "\xc0\xaf overlong"};
    for (const std::string& name : names) {
        std::u16string wide;
        utf8ToUtf16(name, &wide);
        std::string back;
        EXPECT_TRUE(utf16ToUtf8(wide.c_str(), &back)) << name;
        EXPECT_EQ(back, name);
    }
    std::u16string wide;
    EXPECT_TRUE(utf8ToUtf16("ok \xf0\x9f\x98\x80", &wide));
    EXPECT_FALSE(utf8ToUtf16("\xff", &wide));
    EXPECT_EQ(wide, u"\xdcff");
    std::string text;
    EXPECT_FALSE(utf16ToUtf8(u"\xd800x", &text)); // other lone surrogates stay ill-formed
}

struct DeviceCase {
    const char* path;
    bool device;
};

const DeviceCase kDevices[] = {
    {"aux.pgm", true},    {"AUX", true},          {"con.tar.gz", true},   {"dir/NuL.ppm", true},
    {"a\\b\\com1.pgm", true}, {"COM9", true},      {"lpt0.x", true},       {"c:prn", true},
    {"aux .pgm", true},   {"CONIN$", true},       {"com\xc2\xb9.pgm", true}, {"auxiliary.pgm", false},
    {"com10.pgm", false}, {"xcon.pgm", false},    {"com.pgm", false},     {"photos/aux/rose.ppm", false},
    {".aux", false},      {"nul/", false},
};

TEST(DeviceNames, AnyCaseAndExtension) {
    for (const DeviceCase& c : kDevices) EXPECT_EQ(isWindowsDeviceName(c.path), c.device) << c.path;
}

struct LimitCase {
    const char* what;
    std::string first;
    bool ended;
    bool pnm;
    uint64_t limit;
};

const LimitCase kLimits[] = {
    {"zeros", std::string(8, '\0'), false, false, 0},
    {"PNG", "\x89PNG\r\n", false, false, 0},
    {"P7", "P7\nWIDTH", false, false, 0},
    {"raw pixmap", "P6 4 2 255\n", false, true, 11 + 24 + kStreamLookAhead},
    {"16-bit graymap", "P5 3 2 1000\n", false, true, 12 + 12 + kStreamLookAhead},
    {"raw bitmap", "P4 9 2\n", false, true, 7 + 4 + kStreamLookAhead},
    {"ASCII: no limit", "P2 3 2 9\n", false, true, UINT64_MAX},
    {"header not yet complete", "P5 3", false, true, UINT64_MAX},
    {"empty", "", true, true, UINT64_MAX},
};

TEST(StreamLimit, DecidesFromTheFirstBytes) {
    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE(c.what);
        uint64_t limit = 0;
        std::string problem;
        EXPECT_EQ(streamCopyLimit(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size(), c.ended, &limit,
                                  &problem),
                  c.pnm);
        if (c.pnm) EXPECT_EQ(limit, c.limit);
        else EXPECT_NE(problem.find("is not a PNM file: it begins with"), std::string::npos) << problem;
    }
}

TEST(StreamLimit, CopiesNoMoreThanTheHeaderDeclares) {
    const std::string image = "P5 2 2 255\n" + std::string(4, '\1');
    uint64_t offered = 0;
    std::string copied, refusal;
    // An endless device: an image, then zeros for ever.
    const CopyEnd end = copyReadOnceInput(
        [&](uint8_t* to, size_t count) -> int64_t {
            for (size_t i = 0; i < count; ++i, ++offered)
                to[i] = offered < image.size() ? static_cast<uint8_t>(image[offered]) : 0;
            return static_cast<int64_t>(count);
        },
        [&](const uint8_t* bytes, size_t count) {
            copied.append(reinterpret_cast<const char*>(bytes), count);
            return true;
        },
        &refusal);
    EXPECT_EQ(end, CopyEnd::CUT);
    EXPECT_EQ(copied.size(), image.size() + kStreamLookAhead);
    EXPECT_EQ(copied.compare(0, image.size(), image), 0);
}

} // namespace
