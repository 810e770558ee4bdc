/*
 * Tests LegacyAnimation, which plays clips by name without a controller, on one object with fake
 * blend shapes. The fixture registers a "Mouth" clip; tests start, seek, fade or replace clips,
 * step the engine loop, and read the resulting weights. Weight 0 is the smile and weight 1 the
 * blink.
 */
#include <gtest/gtest.h>

#include "AnimTestUtil.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

// Frame length the expected values are worked out with; they hold as long as the loop advances by
// this much per step.
constexpr float kDt = 1.0f / 30.0f;

class LegacyTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        head = GameObject::Create("Head");
        shapes = head->AddComponent<testing::FakeShapes>();
        player = head->AddComponent<LegacyAnimation>();
        mouth = std::make_shared<AnimationClip>("Mouth");
        // Smile rises by 120 per second to 60 at 0.5 s, then falls by 80 per second to 20 at 1 s.
        // An empty path targets the player's own object.
        mouth->SetCurve("", "blendShape.smile", {0, 0.5f, 1}, {0, 60, 20});
        mouth->set_legacy(true);
        player->AddClip(mouth, "Mouth");
    }
    GameObject* head = nullptr;
    testing::FakeShapes* shapes = nullptr;
    LegacyAnimation* player = nullptr;
    AnimationClipPtr mouth;
};

TEST_F(LegacyTest, PlaysByNameToTheEndThenStops) {
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->Play("Mouth"));
    EXPECT_TRUE(player->IsPlaying("Mouth"));
    // The first step after Play samples time 0; time moves on from the next step.
    loop().Step();
    EXPECT_FLOAT_EQ(shapes->weights[0], 0.0f);
    loop().RunFor(15 * kDt);
    EXPECT_NEAR(player->GetTime("Mouth"), 0.5f, 1e-4f);
    EXPECT_NEAR(shapes->weights[0], 60.0f, 1e-3f);
    bool stopped = loop().RunUntil([&] { return !player->isPlaying(); }, 2.0);
    EXPECT_TRUE(stopped);
    EXPECT_FLOAT_EQ(shapes->weights[0], 20.0f);  // the end pose stays
    // Reaching the end rewinds the clip's time, although the shapes keep their last values.
    EXPECT_FLOAT_EQ(player->GetTime("Mouth"), 0.0f);
    EXPECT_FLOAT_EQ(player->GetLength("Mouth"), 1.0f);
}

TEST_F(LegacyTest, LoopStopSeekAndUnknownNames) {
    player->SetWrapMode("Mouth", WrapMode::Loop);
    player->Play("Mouth");
    // Twice the clip's length, so a clip that did not loop would have stopped by now.
    loop().RunFor(2.0);
    EXPECT_TRUE(player->IsPlaying("Mouth"));
    player->SetTime("Mouth", 0.25f);
    loop().Step();
    // Seeking to 0.25 s gives 30, and the step then advances one frame: 30 + 120 / 30 = 34.
    EXPECT_NEAR(shapes->weights[0], 30.0f + 120 * kDt, 1e-3f);
    player->Stop();
    EXPECT_FALSE(player->isPlaying());
    // Stopping freezes the weight where it is instead of resetting it.
    float w = shapes->weights[0];
    loop().RunFor(0.3);
    EXPECT_FLOAT_EQ(shapes->weights[0], w);
    EXPECT_FALSE(player->Play("Nope"));
    EXPECT_TRUE(logs().Contains("Nope"));
    EXPECT_FALSE(player->IsPlaying("Nope"));
}

TEST_F(LegacyTest, PlayStopsOthersAndClipsCanBeReplacedAndRemoved) {
    auto blink = std::make_shared<AnimationClip>("Blink");
    // A constant 100 makes the clip's effect visible from its first frame.
    blink->SetCurve("", "blendShape.blink", {0, 1}, {100, 100});
    player->AddClip(blink, "Blink");
    EXPECT_EQ(player->GetClipCount(), 2);
    player->Play("Mouth");
    player->Play("Blink");
    EXPECT_FALSE(player->IsPlaying("Mouth"));
    loop().Step();
    EXPECT_FLOAT_EQ(shapes->weights[1], 100.0f);
    auto other = std::make_shared<AnimationClip>("Other");
    player->AddClip(other, "Blink");  // same name: replaced and stopped
    EXPECT_EQ(player->GetClip("Blink"), other);
    EXPECT_FALSE(player->IsPlaying("Blink"));
    EXPECT_TRUE(player->RemoveClip("Blink"));
    // Removing a name that is already gone returns false.
    EXPECT_FALSE(player->RemoveClip("Blink"));
    EXPECT_EQ(player->GetClip("Blink"), nullptr);
}

TEST_F(LegacyTest, CrossFadeMixesOverTheFadeLength) {
    auto open = std::make_shared<AnimationClip>("Open");
    // Both clips are constant and last 5 seconds, so the weight shows the mix directly and neither
    // ends during the test.
    open->SetCurve("", "blendShape.smile", {0, 5}, {100, 100});
    auto shut = std::make_shared<AnimationClip>("Shut");
    shut->SetCurve("", "blendShape.smile", {0, 5}, {0, 0});
    player->AddClip(open, "Open");
    player->AddClip(shut, "Shut");
    player->Play("Open");
    loop().Step();
    player->CrossFade("Shut", 0.2f);
    loop().RunFor(3 * kDt);  // 3 fade steps of 1/6 each: open 0.5, shut 0.5
    EXPECT_NEAR(shapes->weights[0], 50.0f, 1e-3f);
    // Half the fade, 0.1 seconds, is left, so this runs past its end: Open is stopped and Shut
    // counts alone.
    loop().RunFor(0.3);
    EXPECT_FALSE(player->IsPlaying("Open"));
    EXPECT_NEAR(shapes->weights[0], 0.0f, 1e-3f);
}

}  // namespace
}  // namespace velk
