// The avatar profile on live avatars built from the sample content: defaults, round trip,
// gender rules, "ai" precedence, colours, shape weights and the background keys.
#include <gtest/gtest.h>

#include "CartoonFixture.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/json/Json.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk::cartoon_test {
namespace {

using namespace VelkSDK;
using P = VelkAvatarProfileUtil;

// A separate suite with its own server. The ProfileTextTest cases below use plain TEST because
// they only work on text and need neither engine nor content.
class ProfileTest : public CartoonTest {};

// Compares whole strings, so key order and spacing count as well as the values. With false as
// second argument the items and the hair colour are left out, and only gender, shape weights and
// init remain.
TEST(ProfileTextTest, DefaultProfilesAreTheTablesInOrder) {
    EXPECT_EQ(
        P::GetDefaultProfile(GenType::FEMALE, true),
        R"({"gender":"female","head":"hairF0101","torso":"tShirtF01_01","legs":"pantsF01_01","feet":"shoesF0101",)"
        R"("hairColor":"F8A47E","chin":"moustacheF_undo","glass":"glassesF_undo","blendshape1":"0",)"
        R"("blendshape2":"0","blendshape3":"0","init":"1"})");
    EXPECT_EQ(
        P::GetDefaultProfile(GenType::MALE, true),
        R"({"gender":"male","head":"hairM0101","torso":"tShirtM01_01","legs":"pantsM01_01","feet":"shoesM0101",)"
        R"("hairColor":"B07B67","chin":"moustacheM_undo","glass":"glassesM_undo","blendshape1":"0",)"
        R"("blendshape2":"0","blendshape3":"0","init":"1"})");
    EXPECT_EQ(
        P::GetDefaultProfile(GenType::MALE, false),
        R"({"gender":"male","blendshape1":"0","blendshape2":"0","blendshape3":"0","init":"1"})");
    EXPECT_EQ(P::GetGenderEnum("MaLe"), GenType::MALE);
    // Matching ignores case but takes the whole word: "men" is not "male" and falls back to
    // female, as does text that is not JSON.
    EXPECT_EQ(P::GetGenderEnum("men"), GenType::FEMALE);
    EXPECT_EQ(P::GetGenderEnumProfile("not json"), GenType::FEMALE);
}

TEST(ProfileTextTest, ColoursAndNumbers) {
    auto c = P::ParseHtmlColor("#B07B67");
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->r, 176 / 255.0f);
    EXPECT_FLOAT_EQ(c->g, 123 / 255.0f);
    EXPECT_FLOAT_EQ(c->b, 103 / 255.0f);
    EXPECT_EQ(P::ToHex(*c), "B07B67");
    // Components are clamped and then rounded: 2.0 becomes FF, -1.0 becomes 00, and 0.5 * 255 =
    // 127.5 becomes 128, which is 80 in hex.
    EXPECT_EQ(P::ToHex(Color(2.0f, -1.0f, 0.5f, 1.0f)), "FF0080");
    // In turn: no leading "#", no digits, five digits, letters outside hex, and a trailing space.
    // Numbers are less strict, as ParseFloat accepts spaces around "-3".
    for (const char* bad : {"B07B67", "#", "#B07B6", "#GGGGGG", "#B07B67 "})
        EXPECT_FALSE(P::ParseHtmlColor(bad)) << bad;
    EXPECT_EQ(P::ParseFloat("12.5"), 12.5f);
    EXPECT_EQ(P::ParseFloat(" -3 "), -3.0f);
    // The whole text must be one finite number: "1x" has a tail, and 1e99 is beyond the range of a
    // float.
    for (const char* bad : {"", "abc", "1x", "nan", "inf", "1e99"})
        EXPECT_FALSE(P::ParseFloat(bad)) << bad;
    EXPECT_EQ(P::FloatText(0.0f), "0");
    EXPECT_EQ(P::FloatText(-1.0f), "-1");
    // Exact equality is intended: the text must carry enough digits to give back the very same
    // float.
    EXPECT_EQ(P::ParseFloat(P::FloatText(0.1f)), 0.1f);
}

TEST_F(ProfileTest, RoundTripFromALiveAvatarToAFreshOne) {
    auto* live = NewBehaviour("Live");
    // The new behaviour starts as female, so the last argument has to allow the change of gender.
    ASSERT_TRUE(P::ApplyProfile(
        live,
        R"({"gender":"male","head":"hairM01_07","torso":"tShirtM01_01","legs":"pantsM01_01",)"
        R"("feet":"shoesM0101","chin":"moustacheM01_01","glass":"glassesM01_03",)"
        R"("hairColor":"3A2B1C","blendshape1":"0","blendshape2":"40","blendshape3":"0","init":"0"})",
        true));
    const std::string read = P::GetCurrentProfile(live);
    auto parsed = json::Parse(read);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::Text(json::Member(*parsed, "gender")), "male");
    EXPECT_EQ(json::Text(json::Member(*parsed, "head")), "hairM01_07");
    EXPECT_EQ(json::Text(json::Member(*parsed, "glass")), "glassesM01_03");
    EXPECT_EQ(json::Text(json::Member(*parsed, "hairColor")), "3A2B1C");
    EXPECT_EQ(json::Text(json::Member(*parsed, "blendshape2")), "40");
    EXPECT_EQ(json::Text(json::Member(*parsed, "init")), "0");

    auto* fresh = NewBehaviour("Fresh");
    ASSERT_TRUE(P::ApplyProfile(fresh, read, true));
    // Comparing the full text also covers keys not checked one by one above, and requires that
    // reading a profile back always formats it alike.
    EXPECT_EQ(P::GetCurrentProfile(fresh), read);
}

TEST_F(ProfileTest, GenderMismatchWithoutChangeIsRefusedAndGenderOnlyRebuilds) {
    auto* b = NewBehaviour();
    b->ChangeAccessory(ItemLocation::HEAD, "hairF0101");
    // Without permission to change gender the profile is refused as a whole, so both the gender
    // and the hair set before must survive.
    P::ApplyProfile(b, R"({"gender":"male"})", false);
    EXPECT_TRUE(logs().Contains("Profile gender mismatch!"));
    EXPECT_EQ(b->GetGender(), GenType::FEMALE);
    EXPECT_EQ(b->GetCurrentAccName(ItemLocation::HEAD), "hairF0101");

    P::ApplyProfile(b, R"({"gender":"male"})", true);
    EXPECT_EQ(b->GetGender(), GenType::MALE);
    // A profile with only a gender rebuilds the avatar but names no items, so the six slots, 0 to
    // 5, report an empty name and not the default outfit.
    for (int l = 0; l < 6; ++l) EXPECT_EQ(b->GetCurrentAccName(static_cast<ItemLocation>(l)), "");
    EXPECT_FALSE(P::ApplyProfile(b, "{not json", true));
}

TEST_F(ProfileTest, AiValuesWinColoursApplyAndBadNumbersAreSkipped) {
    auto* b = NewBehaviour();
    // "head" and "hairColor" occur twice with different values, so the checks show which one is
    // used: those inside "ai" win. blendshape2 has no "ai" value and is applied as it stands, to
    // the "muscular_body" weight.
    P::ApplyProfile(
        b,
        R"({"gender":"male","head":"hairM0101","hairColor":"000000","blendshape2":"25",)"
        R"("ai":{"head":"hairM01_07","hairColor":"B07B67"}})",
        true);
    EXPECT_EQ(b->GetCurrentAccName(ItemLocation::HEAD), "hairM01_07");
    const Color hair = b->GetHairColor();
    EXPECT_NEAR(hair.r, 176 / 255.0f, 1e-6);
    EXPECT_NEAR(hair.g, 123 / 255.0f, 1e-6);
    EXPECT_NEAR(hair.b, 103 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(b->GetBlendshapeWeight("muscular_body"), 25.0f);
    // "abc" is no number, so the weight keeps its 25 and is not reset to 0.
    P::ApplyProfile(b, R"({"gender":"male","blendshape2":"abc"})", false);
    EXPECT_FLOAT_EQ(b->GetBlendshapeWeight("muscular_body"), 25.0f);
}

TEST_F(ProfileTest, BackgroundKeysReachTheAppExceptWhileCreating) {
    std::vector<std::string> calls;
    // These hooks are static and hold references to locals of this test; CartoonTest::TearDown
    // resets them before the engine goes down.
    VelkProfileEnvironment::setBackgroundByKey = [&](const std::string& k) {
        calls.push_back("key " + k);
    };
    VelkProfileEnvironment::setBackgroundColor = [&](const Color& c) {
        calls.push_back("color " + P::ToHex(c));
    };
    int cleared = 0;
    VelkProfileEnvironment::clearUndo = [&] { ++cleared; };
    auto* b = NewBehaviour();
    P::ApplyProfile(b, R"({"gender":"female","background1":"bg_02","background2":"112233"})",
                    false);
    P::ApplyProfile(b, R"({"gender":"female","background1":"","background2":"112233"})", false);
    // A filled background1 wins and background2 is then ignored; an empty one lets the colour
    // through. Two profiles therefore give two calls, and the undo history is cleared once for
    // each.
    EXPECT_EQ(calls, (std::vector<std::string>{"key bg_02", "color 112233"}));
    EXPECT_EQ(cleared, 2);

    auto* manager = GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
    // While the scene type is INIT, applying a profile must leave the app's background alone.
    manager->sceneType = SceneType::INIT;
    calls.clear();
    P::ApplyProfile(b, R"({"gender":"female","background1":"bg_02"})", false);
    EXPECT_TRUE(calls.empty());

    // Reading goes the other way: the hooks supply both values, and red (1, 0, 0) is written as
    // FF0000.
    VelkProfileEnvironment::backgroundKey = [] { return std::optional<std::string>("bg_07"); };
    VelkProfileEnvironment::backgroundColor = [] { return Color(1, 0, 0, 1); };
    auto read = json::Parse(P::GetCurrentProfile(b));
    EXPECT_EQ(json::Text(json::Member(*read, "background1")), "bg_07");
    EXPECT_EQ(json::Text(json::Member(*read, "background2")), "FF0000");
}

}  // namespace
}  // namespace velk::cartoon_test
