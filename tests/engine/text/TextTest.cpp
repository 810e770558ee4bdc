#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velk/testing/GermanLocale.h"
#include "velk/text/HttpDate.h"
#include "velk/text/Number.h"
#include "velk/text/PercentEncoding.h"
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
    EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_TRUE(EndsWithIgnoreCase("clip.GIF", ".gif"));
    EXPECT_FALSE(EndsWithIgnoreCase("gif", ".gif"));
    EXPECT_TRUE(EndsWithIgnoreCase("", ""));
    int alnum = 0;
    for (int c = 0; c < 256; ++c) alnum += IsAlnum(static_cast<char>(c));
    EXPECT_EQ(alnum, 62);
    EXPECT_TRUE(IsAlnum('0') && IsAlnum('z') && IsAlnum('A'));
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

TEST(TextTest, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(PercentEncode("Avatar/Gif/a b+c~_.-\xE4\xB8\xAD.gif", true),
              "Avatar/Gif/a%20b%2Bc~_.-%E4%B8%AD.gif");
    EXPECT_EQ(PercentEncode("a/b=&?#%\xFF"), "a%2Fb%3D%26%3F%23%25%FF");
    EXPECT_EQ(PercentDecode("a%2Fb%2fc+d", true), "a/b/c d");
    EXPECT_EQ(PercentDecode("a+b", false), "a+b");
    EXPECT_EQ(PercentDecode(PercentEncode("\x01 \xC3\x84/", false), false), "\x01 \xC3\x84/");
    for (const char* bad : {"%", "%4", "%G0", "a%0"})
        EXPECT_EQ(PercentDecode(bad, true), std::nullopt) << bad;
}

// HTTP dates are English under any locale and read back to the same second; text that is not
// one in the fixed form is refused.
TEST(TextTest, HttpDatesAreEnglishWhateverTheLocale) {
    velk::testing::GermanLocale german;
    ASSERT_EQ(german.error(), "");
    EXPECT_EQ(FormatHttpDate(1767225600), "Thu, 01 Jan 2026 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
    EXPECT_EQ(FormatHttpDate(1801451045), "Mon, 01 Feb 2027 03:04:05 GMT");
    for (const char* form : {"Mon, 01 Feb 2027 03:04:05 GMT", " Monday, 01-Feb-27 03:04:05 GMT",
                             "Mon Feb  1 03:04:05 2027"})
        EXPECT_EQ(ParseHttpDate(form), 1801451045) << form;
    for (const char* bad : {"Mo, 01 Feb 2027 03:04:05 GMT", "Mon, 01 Feb 2027 03:04:05 UTC",
                            "Mon, 31 Feb 2027 03:04:05 GMT", "Mon, 01 Dez 2027 03:04:05 GMT",
                            "Mon, 01 Feb 2027 24:04:05 GMT", "Mon,  1 Feb 2027 03:04:05 GMT", ""})
        EXPECT_EQ(ParseHttpDate(bad), std::nullopt) << bad;
}

TEST(TextTest, FixedPointNumbersKeepTheirPointWhateverTheLocale) {
    velk::testing::GermanLocale german;
    ASSERT_EQ(german.error(), "");
    EXPECT_EQ(FixedPoint(-0.5, 3), "-0.500");
    EXPECT_EQ(FixedPoint(1234.56789, 2), "1234.57");
    EXPECT_EQ(FixedPoint(2.5, 0), "2");  // ties to even, as printf rounds
    EXPECT_EQ(FixedPoint(1e20, 1), "100000000000000000000.0");
}

}  // namespace
}  // namespace velk::text
