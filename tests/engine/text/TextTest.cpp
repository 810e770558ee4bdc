/*
 * Checks that the ASCII text helpers fold case, compare, match suffixes and trim without touching
 * bytes outside ASCII. Inputs with UTF-8 bytes guard against treating such bytes as letters or
 * blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "velk/text/Text.h"

namespace velk::text {
namespace {

TEST(TextTest, CaseFoldingTouchesAsciiLettersOnly) {
    EXPECT_EQ(ToLower("Content-MD5 X-Oss-Meta 09"), "content-md5 x-oss-meta 09");
    EXPECT_EQ(ToUpper("etag-0af9"), "ETAG-0AF9");
    // UTF-8 bytes and punctuation next to the letter ranges ('@', '[', '`', '{') pass through.
    EXPECT_EQ(ToLower("\xC3\x84@[`{Z"), "\xC3\x84@[`{z");
    EXPECT_EQ(ToUpper("\xC3\xA4@[`{a"), "\xC3\xA4@[`{A");
    EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsIgnoreCase("Content-Type", "Content-Typ"));
    // These two-byte characters differ only in their second byte, 0x84 against 0xA4. That is the
    // same 0x20 gap as between ASCII cases, so folding without a letter range check would make
    // them equal.
    EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_TRUE(EndsWithIgnoreCase("clip.GIF", ".gif"));
    // A suffix longer than the text is simply no match.
    EXPECT_FALSE(EndsWithIgnoreCase("gif", ".gif"));
    EXPECT_TRUE(EndsWithIgnoreCase("", ""));
}

TEST(TextTest, TrimTakesAsciiWhiteSpaceAndTrimBlanksOnlySpacesAndTabs) {
    struct Case {
        std::string in, trimmed, blanksTrimmed;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"\t value \t", "value", "value"},
        {"\r\n value\f\v\n", "value", "\r\n value\f\v\n"},
        {" \r\nvalue \r\n", "value", "\r\nvalue \r\n"},
        {"a b", "a b", "a b"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(TrimBlanks(c.in), c.blanksTrimmed) << c.in;
    }
}

}  // namespace
}  // namespace velk::text
