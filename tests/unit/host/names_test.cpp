// Names from users: shown escaped, kept byte for byte through UTF-16 and
// back, and Windows device names told from files.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/host/deviceNames.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/text.h"

namespace {

// Checks by tables and round trips how the host treats names it does not control. Each row here
// pairs a name with its terminal form from shownName and its quoted form from jsonString. The
// conversion test sends ill-formed names to UTF-16 and back, where each stray byte travels as a
// lone surrogate. The device table judges paths by their text alone.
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
        // Holds because shownName leaves a backslash as it is; jsonString doubles it.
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
    // A stray byte becomes 0xDC00 plus its value.
    EXPECT_EQ(wide, u"\xdcff");
    std::string text;
    EXPECT_FALSE(utf16ToUtf8(u"\xd800x", &text)); // other lone surrogates stay ill-formed
}

struct DeviceCase {
    const char* path;
    bool device;
};

// Only the last path component counts, up to its first dot and without blanks before it.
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

} // namespace
