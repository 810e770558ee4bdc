/*
 * Pins down the JSON helpers at their edges: reading members that are not there, writing bytes
 * that are not valid text, and parsing broken or very deep input. Lookups can be chained through
 * missing values without checks in between, and a failed parse shows as an empty result plus an
 * optional error string.
 */
#include "velk/json/Json.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(Json, AbsentMembersReadAsEmptyAndNumbersAsText) {
    auto j = json::Parse(R"({"a":{"b":[1,"2",3.5]},"s":"x","n":42,"t":true})");
    ASSERT_TRUE(j);
    EXPECT_EQ(json::Text(json::Member(*j, "missing")), "");
    EXPECT_EQ(json::Int(json::Member(*j, "missing")), 0);
    EXPECT_EQ(json::Text(json::Member(*j, "n")), "42");
    // The element is the string "2", so reading an integer also converts numeric text.
    EXPECT_EQ(json::Int(json::Element(json::Path(*j, "a.b"), 1)), 2);
    EXPECT_DOUBLE_EQ(json::Float(json::Element(json::Path(*j, "a.b"), 2)), 3.5);
    EXPECT_EQ(json::Text(json::Element(json::Path(*j, "a.b"), 9)), "");
    EXPECT_EQ(json::Text(json::Member(json::Member(*j, "s"), "deeper")), "");
    EXPECT_TRUE(json::Bool(json::Member(*j, "t")));
}

TEST(Json, CompactKeepsInsertionOrderAndEscapes) {
    Json j;
    j["type"] = "from_unity_x";
    j["content"] = "a\"b\n";
    j["code"] = 0;
    EXPECT_EQ(json::Compact(j), R"({"type":"from_unity_x","content":"a\"b\n","code":0})");
    // A lone 0xff byte is not valid UTF-8, and writing it must still not throw.
    std::string bad = "\xff";
    Json k = bad;
    EXPECT_NO_THROW((void)json::Compact(k));
}

TEST(Json, ParseFailuresNeverThrow) {
    std::string err;
    for (const char* text : {"", "{", "[1,2", "{\"a\":}", "nul", "\"\\u12\""}) {
        EXPECT_FALSE(json::Parse(text, &err)) << text;
        EXPECT_FALSE(err.empty());
    }
    std::string deep(100000, '[');
    EXPECT_FALSE(json::Parse(deep));
}

TEST(Json, NestingPastTheLimitIsRefusedBeforeParsing) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_FALSE(json::ExceedsDepth(nested(json::kMaxDepth)));
    EXPECT_TRUE(json::ExceedsDepth(nested(json::kMaxDepth + 1)));
    EXPECT_FALSE(json::ExceedsDepth(R"({"a":"[[[[{{{{\"[[[["})", 1));  // brackets in strings
    // The quote after the escaped pair closes the string, so the array is a real second level,
    // past the limit of 1.
    EXPECT_TRUE(json::ExceedsDepth(R"({"a":"\\",  "b":[]})", 1));      // an escaped backslash ends
    ASSERT_TRUE(json::Parse(nested(json::kMaxDepth)));
    std::string err;
    EXPECT_FALSE(json::Parse(nested(json::kMaxDepth + 1), &err));
    EXPECT_EQ(err, "nested deeper than 64 levels");
    // A text that parses fine but would be too deep to write back is refused too.
    const std::string deep = "{\"a\":" + nested(100000) + "}";
    EXPECT_FALSE(json::Parse(deep, &err));
    // A caller can raise the limit: 70 levels pass here but exceed the default of 64.
    EXPECT_TRUE(json::Parse(nested(70), nullptr, 70));
}

}  // namespace
}  // namespace velk
