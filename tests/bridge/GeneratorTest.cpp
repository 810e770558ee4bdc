/*
 * Pins the exact text of the messages built for the host and checks that one build leaves nothing
 * behind for the next. The generator functions are static and return plain strings, so no engine
 * is needed.
 */
#include "velk/bridge/VelkNativeJSONGenerator.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

using G = VelkNativeJSONGenerator;

TEST(GeneratorTest, MessagesAreCompactInInsertionOrderWithoutContentWhenThereIsNoData) {
    struct Case {
        std::string built;
        const char* expected;
    };
    // The keys zeta, alpha, mid must come out unsorted. Absent or empty data drops the content
    // member, yet an empty list inside the content stays as []. The error form puts its two fields
    // at the top level.
    const Case cases[] = {
        {G::GenerateJson("from_unity_saved_profile"), R"({"type":"from_unity_saved_profile"})"},
        {G::GenerateJson("from_unity_send_video", {}), R"({"type":"from_unity_send_video"})"},
        {G::GenerateJson("t", {{"zeta", "1"}, {"alpha", "2"}, {"mid", "3"}}),
         R"({"type":"t","content":{"zeta":"1","alpha":"2","mid":"3"}})"},
        {G::GenerateJson("t", {{"q", "say \"hi\"\n\\ é"}}),
         R"({"type":"t","content":{"q":"say \"hi\"\n\\ é"}})"},
        {G::GenerateItemJson("t", {{"names", {"a", "b"}}, {"none", {}}}),
         R"({"type":"t","content":{"names":["a","b"],"none":[]}})"},
        {G::GenerateItemJson("t"), R"({"type":"t"})"},
        {G::GenerateErrorJson("from_unity_generation_failed", "0", "x"),
         R"({"type":"from_unity_generation_failed","errorId":"0","errorMsg":"x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Builds with and without data alternate, and comparison starts only after the last one, so
// content left over from "a" would show up in "b".
TEST(GeneratorTest, ConsecutiveBuildsNeverMixContent) {
    std::string first = G::GenerateJson("a", {{"path", "/x.gif"}});
    std::string error = G::GenerateErrorJson("e", "1", "m");
    std::string second = G::GenerateJson("b");
    std::string third = G::GenerateItemJson("c", {{"k", {"v"}}});
    std::string fourth = G::GenerateJson("d", {{"other", "1"}});
    EXPECT_EQ(first, R"({"type":"a","content":{"path":"/x.gif"}})");
    EXPECT_EQ(error, R"({"type":"e","errorId":"1","errorMsg":"m"})");
    EXPECT_EQ(second, R"({"type":"b"})");
    EXPECT_EQ(third, R"({"type":"c","content":{"k":["v"]}})");
    EXPECT_EQ(fourth, R"({"type":"d","content":{"other":"1"}})");
}

TEST(GeneratorTest, ClearRemovesEveryEntry) {
    Json j = {{"a", 1}, {"b", 2}, {"c", 3}};
    G::ClearJsonObject(j);
    // Clearing empties the value in place; it must stay an object and not turn into null.
    EXPECT_TRUE(j.is_object());
    EXPECT_TRUE(j.empty());
}

}  // namespace
}  // namespace velk
