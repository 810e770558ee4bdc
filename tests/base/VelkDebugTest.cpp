/*
 * Checks the exact text the logging helpers write, the exceptions they raise, and two pure
 * helpers: the class suffix and the shortening of secrets. Tests on the fixture read captured
 * lines back through logs(), while the last two tests need no engine. The debug gate is static and
 * one test leaves it closed, so teardown resets the base state before the engine goes down.
 */
#include <stdexcept>

#include "velk/base/BaseState.h"
#include "velk/base/Redact.h"
#include "velk/base/VelkDebug.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class VelkDebugTest : public testing::EngineFixture {
protected:
    void TearDown() override {
        ResetBaseState();
        EngineFixture::TearDown();
    }
};

TEST_F(VelkDebugTest, LineIsPrefixClassSuffixAndMessageWithTheSourceTag) {
    struct Case {
        DebugSource source;
        const char* tag;
    };
    // The cast value 7 is none of the four sources above it and pins the fallback: the tag keeps
    // its trailing space but carries no colour markup.
    const Case cases[] = {
        {DebugSource::Debug, "<color=orange>[Debug]</color> "},
        {DebugSource::App, "<color=green>[VeLK-App]</color> "},
        {DebugSource::API, "<color=aqua>[VeLK-API]</color> "},
        {DebugSource::SDK, "<color=blue>[VeLK-SDK]</color> "},
        {static_cast<DebugSource>(7), "[Debug] "},
    };
    for (const auto& c : cases) {
        // Without this the second round would see two lines and the size check would stop the
        // test.
        logs().Clear();
        VelkDebug::Log("hello", c.source);
        auto lines = logs().Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, log::Level::Info);
        EXPECT_EQ(lines[0].text, std::string("<b>") + c.tag +
                                     "</b><i><color=grey>(VelkDebugTest)</color></i>: hello");
    }
}

TEST_F(VelkDebugTest, DefaultSourceIsSdkAndLevelsFollowTheOperation) {
    VelkDebug::Log(42);
    VelkDebug::LogWarning(1.5);
    VelkDebug::LogError(std::string("bad"));
    auto lines = logs().Lines();
    ASSERT_EQ(lines.size(), 3u);
    // No source was passed to Log, so the SDK tag here shows the default.
    EXPECT_EQ(lines[0].text,
              "<b><color=blue>[VeLK-SDK]</color> </b><i><color=grey>(VelkDebugTest)"
              "</color></i>: 42");
    EXPECT_EQ(lines[1].level, log::Level::Warning);
    // Only a fragment is searched for, so a longer rendering such as 1.500000 would pass too.
    EXPECT_NE(lines[1].text.find(": 1.5"), std::string::npos);
    EXPECT_EQ(lines[2].level, log::Level::Error);
}

TEST_F(VelkDebugTest, GateClosedWritesNothingUnlessOverridden) {
    VelkDebug::debug = false;
    VelkDebug::Log("quiet");
    EXPECT_NO_THROW(VelkDebug::NullReference("x"));
    EXPECT_NO_THROW(VelkDebug::NotImplementedException("x"));
    EXPECT_NO_THROW(VelkDebug::ArgumentOutOfRangeException("x"));
    // Covers all four calls above: a closed gate silences Log and keeps the raising operations
    // from throwing.
    EXPECT_TRUE(logs().Lines().empty());
    // The third argument overrides the gate for this one call; debug itself is still false when
    // the last check uses the same override.
    VelkDebug::Log("loud", DebugSource::SDK, true);
    EXPECT_TRUE(logs().Contains(": loud"));
    EXPECT_THROW(VelkDebug::NullReference("x", DebugSource::SDK, true), NullReferenceError);
}

TEST_F(VelkDebugTest, RaisingOperationsCarryTheFormattedLine) {
    try {
        VelkDebug::ArgumentOutOfRangeException("index 3", DebugSource::API);
        FAIL() << "nothing raised";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "<b><color=aqua>[VeLK-API]</color> </b><i><color=grey>(VelkDebugTest)</color>"
                  "</i>: index 3");
    }
    EXPECT_THROW(VelkDebug::NotImplementedException("later"), NotImplementedError);
}

TEST(VelkDebugDllTest, ClassSuffixComesFromTheFileNameOrIsNoClass) {
    EXPECT_EQ(VelkDebugDll::CurrentClass("/a/b/VelkRestAPI.cpp"),
              "<i><color=grey>(VelkRestAPI)</color></i>");
    EXPECT_EQ(VelkDebugDll::CurrentClass(""), "{NoClass}");
    EXPECT_EQ(VelkDebugDll::CurrentClass(nullptr), "{NoClass}");
}

TEST(RedactTest, SecretsKeepOnlyAShortPrefix) {
    EXPECT_EQ(RedactSecret(""), "");
    EXPECT_EQ(RedactSecret("abc"), "***");
    // The visible prefix depends on the length: 3 characters show none, 8 show two and 20 show
    // four.
    EXPECT_EQ(RedactSecret("abcdefgh"), "ab***");
    EXPECT_EQ(RedactSecret("0123456789abcdef0123"), "0123***");
    Json msg = {{"type", "to_unity_send_token"},
                {"content", {{"token", "0123456789abcdef0123"}, {"gender", "male"}}},
                {"list", Json::array({{{"x-app-token", "zzzzzzzzzzzzzzzzzz"}}})}};
    // Redaction goes by member name and reaches into nested objects and arrays. The type value
    // merely contains the word token, so it stays whole, as does the member order.
    std::string text = json::Compact(RedactSecrets(msg));
    EXPECT_EQ(text,
              R"({"type":"to_unity_send_token","content":{"token":"0123***","gender":"male"},)"
              R"("list":[{"x-app-token":"zzzz***"}]})");
}

}  // namespace
}  // namespace velk
