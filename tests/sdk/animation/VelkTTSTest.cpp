// Speech with lip-sync: playback of a viseme table on head and teeth, replay, and the fade to
// rest when stopped.
#include <gtest/gtest.h>

#include <algorithm>

#include "AnimTestAvatar.h"
#include "velk/audio/AudioSource.h"
#include "velk/sdk/animation/VelkTTSComponent.h"
#include "velk/testing/EngineFixture.h"

namespace VelkSDK {
namespace {

using anim_test::MakeStage;
using anim_test::Stage;
using anim_test::StageOptions;

// Frame rate 10; channels "ah", "b_p" and "mmm" carry values, the rest stay 0.
std::string VisemeTable() {
    std::string text = "10";
    for (const auto& name : DefaultVisemeNames()) {
        if (name.rfind("blink", 0) == 0) continue;
        text += " viseme" + name;
    }
    text += "\n";
    for (int f = 0; f <= 10; ++f) {
        const float ah =
            f <= 5 ? f * 0.1f : (10 - f) * 0.1f;  // up to 0.5 at 0.5 s, back to 0 at 1 s
        text += std::to_string(f) + " " + std::to_string(ah) + " 0.2";
        for (int c = 2; c < 14; ++c) text += c == 8 ? " 0.3" : " 0";
        text += "\n";
    }
    return text + "EOF\n";
}

StageOptions SpeechStage() {
    StageOptions o;
    o.headShapes = {"Mouth_ah", "Mouth_b_p", "Mouth_mmm", "Mouth_ohh", "Eye_blink_Left", "Brow_up"};
    o.teethShapes = {"Teeth_ah", "Teeth_ohh"};
    return o;
}

class SpeechTest : public velk::testing::EngineFixture {
protected:
    float Head(const char* name) const {
        return s.head->GetBlendShapeWeight(s.head->BlendShapeIndex(name));
    }
    float Teeth(const char* name) const {
        return s.teeth->GetBlendShapeWeight(s.teeth->BlendShapeIndex(name));
    }
    Stage s;
};

TEST_F(SpeechTest, LipSyncClipBindsChannelsByPositionToMatchingShapes) {
    s = MakeStage(SpeechStage());
    auto clip = BuildLipSyncClip(VisemeTable(), DefaultVisemeNames(), *s.head, "Mouth");
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->legacy());
    std::vector<std::string> bound;
    for (const auto& c : clip->curves()) bound.push_back(c.blendShape);
    std::sort(bound.begin(), bound.end());
    // "ooo_w_q" and the others have no shape here: they stay unbound.
    EXPECT_EQ(bound, (std::vector<std::string>{"Mouth_ah", "Mouth_b_p", "Mouth_mmm", "Mouth_ohh"}));
    // 1 s of table, plus one frame that closes the channels still open at the end; no blink
    // before the 3 s mark.
    EXPECT_NEAR(clip->length(), 1.1f, 1e-5f);

    EXPECT_EQ(BuildLipSyncClip("garbage", DefaultVisemeNames(), *s.head, "Mouth"), nullptr);
    EXPECT_TRUE(logs().Contains("Cannot read the viseme animation"));
}

TEST_F(SpeechTest, SpeakMovesMouthAndTeethWithTheAudioAndReplayWaitsForTheEnd) {
    s = MakeStage(SpeechStage());
    auto* tts = s.avatar->AddVelkComponent<VelkTTSComponent>();
    s.avatar->Init();
    auto audio = velk::AudioClip::Create("speech", 16000, 1, 16000);  // 1 s
    tts->Speak(audio, VisemeTable());
    EXPECT_TRUE(s.avatar->audioSource->isPlaying());
    EXPECT_TRUE(s.avatar->mouthAnim->IsPlaying("Mouth"));
    EXPECT_TRUE(s.avatar->teethAnim->IsPlaying("Mouth"));
    loop().RunFor(0.5);
    EXPECT_NEAR(Head("Mouth_ah"), 50.0f, 4.0f);
    EXPECT_NEAR(Teeth("Teeth_ah"), 50.0f, 4.0f);
    EXPECT_NEAR(Head("Mouth_b_p"), 20.0f, 0.5f);
    EXPECT_NEAR(Head("Mouth_mmm"), 30.0f, 0.5f);
    EXPECT_FLOAT_EQ(Head("Brow_up"), 0.0f);

    tts->Replay();  // still playing: nothing happens
    loop().RunFor(0.2);
    EXPECT_NEAR(Head("Mouth_ah"), 30.0f, 4.0f);

    loop().RunFor(0.6);
    EXPECT_FALSE(s.avatar->audioSource->isPlaying());
    EXPECT_FALSE(s.avatar->mouthAnim->isPlaying());
    EXPECT_NEAR(Head("Mouth_ah"), 0.0f, 0.5f);
    EXPECT_NEAR(Head("Mouth_b_p"), 0.0f, 0.5f);  // closed after the table's last frame
    tts->Replay();
    EXPECT_TRUE(s.avatar->audioSource->isPlaying());
    EXPECT_NEAR(s.avatar->audioSource->time(), 0.0f, 1e-6f);
    loop().RunFor(0.5);
    EXPECT_NEAR(Head("Mouth_ah"), 50.0f, 4.0f);
}

TEST_F(SpeechTest, StoppingReleasesClipsAndFadesTheMouthInAFewFrames) {
    s = MakeStage(SpeechStage());
    auto* tts = s.avatar->AddVelkComponent<VelkTTSComponent>();
    s.avatar->Init();
    tts->Speak(velk::AudioClip::Create("speech", 16000, 1, 16000), VisemeTable());
    loop().RunFor(0.3);
    s.head->SetBlendShapeWeight(s.head->BlendShapeIndex("Mouth_ohh"), 60.0f);
    const uint64_t before = velk::TaskScheduler::RunningCount();
    tts->StopAnimationAndSound();
    EXPECT_FALSE(s.avatar->audioSource->isPlaying());
    EXPECT_EQ(s.avatar->audioSource->clip(), nullptr);
    EXPECT_EQ(s.avatar->mouthAnim->GetClip("Mouth"), nullptr);
    EXPECT_EQ(s.avatar->teethAnim->GetClip("Mouth"), nullptr);
    // Shapes at 0 (Mouth_b_p is not: the clip left it at 20) get no fade task.
    EXPECT_EQ(velk::TaskScheduler::RunningCount() - before, 4u);  // ah, b_p, mmm, ohh
    const float teethAt = Teeth("Teeth_ah");
    loop().Step();
    EXPECT_FLOAT_EQ(Head("Mouth_ohh"), 60.0f);  // the first end of frame writes the start weight
    loop().Step();
    EXPECT_LT(Head("Mouth_ohh"), 60.0f);
    EXPECT_GT(Head("Mouth_ohh"), 0.0f);
    loop().RunFor(0.15);
    loop().Step();
    EXPECT_FLOAT_EQ(Head("Mouth_ohh"), 0.0f);
    EXPECT_FLOAT_EQ(Head("Mouth_ah"), 0.0f);
    EXPECT_FLOAT_EQ(Teeth("Teeth_ah"), teethAt);  // the teeth are not faded
    EXPECT_EQ(velk::TaskScheduler::RunningCount(), before);
}

}  // namespace
}  // namespace VelkSDK
