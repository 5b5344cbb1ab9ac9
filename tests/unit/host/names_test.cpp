// Names from users: shown escaped, kept byte for byte through UTF-16 and
// back, and names that the mapping would turn into others told apart.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/host/nameMapping.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/text.h"

namespace {

struct ShownCase {
    // `name` holds raw bytes, `shown` the text for people and `json` a whole JSON string with its
    // quotes.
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
        // Holds because shownName leaves backslashes alone. The price is that a name which really
        // contains the text \x1b looks the same as an escaped one.
        EXPECT_EQ(shownName(shownName(c.name)), c.shown) << "escaping twice changes nothing";
    }
}

TEST(Names, NotUtf8ComeBackByteForByte) {
    // ED B2 80 would decode to U+DC80, which stands for the stray byte 80. Taken as a character it
    // would come back as one byte, so its three bytes must be mapped one by one.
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
    // False says that bytes had to be mapped, yet `wide` is filled all the same.
    EXPECT_FALSE(utf8ToUtf16("\xff", &wide));
    EXPECT_EQ(wide, u"\xdcff");
    std::string text;
    EXPECT_FALSE(utf16ToUtf8(u"\xd800x", &text)); // other lone surrogates stay ill-formed
}

TEST(NameMapping, ARunOfStrayBytesThatSpellsUtf8IsAnotherName) {
    EXPECT_TRUE(keepsItsName(u"caf\u00e9.pgm"));
    EXPECT_TRUE(keepsItsName(u"caf\xdce9.pgm")); // a lone stray byte stays one
    EXPECT_TRUE(keepsItsName(u"\xdcff\xdcfe"));
    // The units stand for the bytes C3 and A9, which together are the UTF-8 of U+00E9.
    EXPECT_FALSE(keepsItsName(u"a\xdcc3\xdca9.pgm")); // reads back as "a\u00e9.pgm"
    EXPECT_FALSE(keepsItsName(u"\xd800x"));             // a lone high surrogate becomes U+FFFD
    // The mark outlives this call, so wasRenamed finds it later by the same UTF-8 name.
    markRenamed("a\xc3\xa9.pgm");
    EXPECT_TRUE(wasRenamed("a\xc3\xa9.pgm"));
    EXPECT_FALSE(wasRenamed("a.pgm"));
}

} // namespace
