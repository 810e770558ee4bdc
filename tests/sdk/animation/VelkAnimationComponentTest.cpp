// The animation component on a small avatar, on the virtual 30 fps clock: state alternation,
// cross-fade timing, sections, sequence tracks and the timeline fade-out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "AnimTestAvatar.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleWriter.h"
#include "velk/gltf/Gltf.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace VelkSDK {
namespace {

using anim_test::MakeClip;
using anim_test::MakeStage;
using anim_test::Stage;
using anim_test::StageOptions;

// The fixture builds one small avatar per test. Attach() must run first: it fills `s`, which the
// other helpers read through s.animator. StepUntil() then drives the frame loop and measures how
// long a condition takes to come true, which is how the tests check blend timing.
class AnimationComponentTest : public velk::testing::EngineFixture {
protected:
    // The component is added before the avatar's Init(), and one frame is stepped afterwards, so a
    // test starts with an avatar that has already been through a frame.
    VelkAnimationComponent* Attach(const StageOptions& options = {}) {
        s = MakeStage(options);
        auto* c = s.avatar->AddVelkComponent<VelkAnimationComponent>();
        s.avatar->Init();
        loop().Step();
        return c;
    }
    // Gives "" when no transition is running, so a comparison with a state name can only succeed
    // during a cross-fade.
    std::string Next() const {
        auto next = s.animator->GetNextAnimatorStateInfo(0);
        return next.valid ? next.name : "";
    }
    std::string Current() const { return s.animator->GetCurrentAnimatorStateInfo(0).name; }
    // Steps until `pred` holds; returns the frame-time seconds that passed (or -1).
    double StepUntil(const std::function<bool()>& pred, double limit = 10) {
        // Time is read from the frame clock, so the result is in steps of one frame. The loop
        // steps before it tests `pred`, so a condition that already holds still costs one frame.
        const double start = velk::Time::time();
        while (velk::Time::time() - start < limit) {
            loop().Step();
            if (pred()) return velk::Time::time() - start;
        }
        // -1 cannot be mistaken for a duration: it falls outside the tolerance of each EXPECT_NEAR
        // that checks a result.
        return -1;
    }
    Stage s;
    // Timing checks allow 1.5 frames, which is 0.05 s, because a state change is only seen at the
    // end of a whole step.
    const float frame = 1.0f / 30.0f;
};

TEST_F(AnimationComponentTest, InitCollectsInfosInOrderAndPutsTheIdleClipIntoState0) {
    auto* c = Attach();
    EXPECT_EQ(c->GetAnimationNames(), (std::vector<std::string>{"Idle", "Wave", "Jump"}));
    EXPECT_EQ(c->defaultAnimation(), s.clips[0]);
    EXPECT_EQ(s.avatar->overrideController->Get("State_0"), s.clips[0]);
    // State_1 stays empty until a Play() needs it; only the idle clip is assigned up front.
    EXPECT_EQ(s.avatar->overrideController->Get("State_1"), nullptr);
    EXPECT_TRUE(s.animator->enabled());
    EXPECT_EQ(c->timelinePlayer(), s.player);
    EXPECT_FLOAT_EQ(c->GetAnimationDuration("Jump"), 3.0f);
    // An unknown name gives a duration of 0 and, below, a null info. Neither lookup adds an entry,
    // as the name count further down confirms.
    EXPECT_FLOAT_EQ(c->GetAnimationDuration("Nope"), 0.0f);
    EXPECT_EQ(c->GetAnimationInfoByName("Wave")->animClip, s.clips[1]);
    EXPECT_EQ(c->GetAnimationInfoByName("Nope"), nullptr);

    // First name wins; AddAnimation keeps a known name, AddAnimationClip replaces its clip.
    auto other = MakeClip("Other", 0.5f);
    c->AddAnimation("Wave");
    EXPECT_EQ(c->GetAnimationInfoByName("Wave")->animClip, s.clips[1]);
    c->AddAnimationClip("Wave", other);
    EXPECT_EQ(c->GetAnimationInfoByName("Wave")->animClip, other);
    // A new name without a clip is still listed, at the end. The count of 4 is the three clips of
    // the stage plus "Later", so the two calls for "Wave" made no second entry.
    c->AddAnimation("Later");
    EXPECT_EQ(c->GetAnimationNames().back(), "Later");
    EXPECT_EQ(c->GetAnimationInfos().size(), 4u);
    EXPECT_EQ(c->GetAnimationInfoByName("Later")->animClip, nullptr);
}

TEST_F(AnimationComponentTest, InitWithoutInfosDisablesTheControllerAndLeavesNoMap) {
    StageOptions o;
    o.clips.clear();
    auto* c = Attach(o);
    EXPECT_FALSE(s.animator->enabled());
    // With no clips there is no map at all, so Play() by name has to cope with its absence and
    // answer false.
    EXPECT_FALSE(c->hasAnimationMap());
    EXPECT_TRUE(c->GetAnimationNames().empty());
    EXPECT_FALSE(c->Play("Wave"));
}

TEST_F(AnimationComponentTest, InitWithoutTimelinePlayerLogsTheGrandparent) {
    StageOptions o;
    o.timelinePlayer = false;
    auto* c = Attach(o);
    EXPECT_TRUE(logs().Contains("No timeline player is attached to the grandparent object Stage"));
    // Sequences run on the timeline player, so without one both the list form of Play() and the
    // building of a track are refused, even though "Wave" is a known clip.
    EXPECT_FALSE(c->Play(std::vector<std::string>{"Wave"}, 0.2f));
    EXPECT_EQ(c->GetAnimationTrack({"Wave"}, 0.2f), nullptr);
}

TEST_F(AnimationComponentTest, OneClipCrossFadesInAndBackToIdleOnTime) {
    auto* c = Attach();
    // The root is moved away from the origin so that the reset done by Play() can be seen two
    // lines further down.
    s.root->transform()->set_localPosition({1, 2, 3});
    EXPECT_EQ(c->GetAvailableState(), "State_1");
    ASSERT_TRUE(c->Play("Wave"));  // 1 s, blend 0.2
    EXPECT_EQ(s.root->transform()->localPosition(), glm::vec3(0.0f));
    EXPECT_EQ(Next(), "State_1");
    EXPECT_EQ(s.avatar->overrideController->Get("State_1"), s.clips[1]);
    // Back to "State_0" once clip length − blend (0.8 s) has passed.
    const double back = StepUntil([&] { return Next() == "State_0"; });
    // Wave lasts 1 s and the blend 0.2 s, so the way back begins at 1 - 0.2 = 0.8 s and the fade
    // ends together with the clip.
    EXPECT_NEAR(back, 0.8, frame * 1.5);
    // While fading back, State_1 is still the current state and State_0 the next one. The clip
    // task stays alive until that fade is over.
    EXPECT_EQ(Current(), "State_1");
    EXPECT_TRUE(c->isClipTaskRunning());
    // This wait starts where the previous one ended, so it measures only the 0.2 s blend and not
    // the whole second.
    const double end = StepUntil([&] { return !c->isClipTaskRunning(); });
    EXPECT_NEAR(end, 0.2, frame * 1.5);
    EXPECT_EQ(Current(), "State_0");
    EXPECT_TRUE(s.animator->enabled());
}

TEST_F(AnimationComponentTest, AnyStateTransitionIsLeftForIdleBeforeTheClipStarts) {
    auto* c = Attach();
    // The transition has to be added to the controller underneath, because the override controller
    // only swaps the clips in its states.
    auto base = std::dynamic_pointer_cast<velk::AnimatorController>(
        s.avatar->overrideController->runtimeAnimatorController());
    ASSERT_TRUE(base);
    velk::AnimatorTransition any;
    any.to = "State_2";
    // Half a second is 15 frames, so the transition is still under way after the two steps below.
    any.duration = 0.5f;
    any.conditions.push_back({velk::ConditionMode::If, "Go", 0});
    base->AddTransition(any);
    s.animator->SetTrigger("Go");
    loop().Step();
    loop().Step();
    ASSERT_TRUE(s.animator->GetAnimatorTransitionInfo(0).anyState);
    ASSERT_TRUE(c->Play("Wave"));
    EXPECT_FALSE(s.animator->IsInTransition(0));  // jumped to idle, the clip waits a frame
    EXPECT_EQ(Current(), "State_0");
    // The cross-fade to State_1 begins only now: Play() has used the current frame to get out of
    // the any-state transition.
    loop().Step();
    EXPECT_EQ(Next(), "State_1");
}

TEST_F(AnimationComponentTest, SecondClipTakesTheOtherStateAndTheFirstSavedFlagIsRestored) {
    auto* c = Attach();
    s.animator->set_enabled(false);  // saved by the first play, restored after the last
    ASSERT_TRUE(c->Play("Wave"));
    EXPECT_TRUE(s.animator->enabled());
    // At 0.5 s the 0.2 s blend-in is over and the return at 0.8 s has not begun, so State_1 is
    // settled and the second play meets a clip in full swing.
    loop().RunFor(0.5);
    EXPECT_EQ(Current(), "State_1");
    ASSERT_TRUE(c->Play("Jump"));  // 3 s
    // State_1 still holds Wave, so Jump goes into State_2. Putting it into State_1 would swap the
    // clip that is being faded out.
    EXPECT_EQ(Next(), "State_2");
    EXPECT_EQ(s.avatar->overrideController->Get("State_2"), s.clips[2]);
    const double back = StepUntil([&] { return Next() == "State_0"; });
    // Counted from the second Play(): 3 - 0.2 = 2.8 s. Wave's own return at 0.8 s must not fire in
    // between, or the wait would end far too early.
    EXPECT_NEAR(back, 2.8, frame * 1.5);
    StepUntil([&] { return !c->isClipTaskRunning(); });
    EXPECT_EQ(Next(), "State_0");
    // The flag saved by the first play was false. Had the second play saved it again, it would
    // have stored the true set by the first one and the animator would stay enabled.
    EXPECT_FALSE(s.animator->enabled());
}

TEST_F(AnimationComponentTest, ClipShorterThanTheBlendReturnsAtOnce) {
    auto* c = Attach();
    // The clip is shorter than the blend: 0.15 - 0.2 = -0.05 s is left before the return.
    ASSERT_TRUE(c->Play(MakeClip("Blink", 0.15f)));
    EXPECT_EQ(Next(), "State_0");  // remaining is negative: straight back to idle
    const double end = StepUntil([&] { return !c->isClipTaskRunning(); });
    // The task still lasts for the whole 0.2 s blend, although the clip itself is only 0.15 s
    // long.
    EXPECT_NEAR(end, 0.2, frame * 1.5);
}

TEST_F(AnimationComponentTest, SectionsPlayTheirPartAndRefuseBadTimes) {
    auto* c = Attach();
    struct Case {
        float start, end;
        const char* error;  // null: accepted
    } cases[] = {
        {-1.0f, 0.5f, "Play anim error fromTime:-1 endTime:0.5 animLength:1"},
        {0.0f, 1.5f, "Play anim error fromTime:0 endTime:1.5 animLength:1"},
        {NAN, 0.5f, "Play anim error fromTime:nan"},
    };
    // Wave is 1 s long, so the rows start before the clip, end after it, and start at no number at
    // all. NaN makes each ordered comparison false, so a check that only looks for values out of
    // range would let it through.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.error);
        // Cleared for each row, so a message left by an earlier row cannot satisfy the check.
        logs().Clear();
        EXPECT_FALSE(c->Play("Wave", k.start, k.end));
        EXPECT_TRUE(logs().Contains(k.error)) << logs().Joined();
        EXPECT_FALSE(c->isClipTaskRunning());
    }
    // The times 0 and 0 are valid here, so these refusals come from the clip alone: an unknown
    // name, a null pointer and a clip of length 0.
    EXPECT_FALSE(c->Play("Nope", 0.0f, 0.0f));
    EXPECT_FALSE(c->Play(velk::AnimationClipPtr(), 0.0f, 0.0f));
    EXPECT_TRUE(logs().Contains("clip is null"));
    EXPECT_FALSE(c->Play(MakeClip("Empty", 0.0f), 0.0f, 0.0f));

    // End 0 plays to the clip's end; the state starts at the section's start.
    ASSERT_TRUE(c->Play("Jump", 1.0f, 0.0f));
    loop().Step();
    auto next = s.animator->GetNextAnimatorStateInfo(0);
    ASSERT_TRUE(next.valid);
    EXPECT_EQ(next.name, "State_1");
    // normalizedTime is a fraction of the clip, so multiplying by the length gives seconds. The
    // state starts at 1 s and may have moved on by the one frame just stepped.
    EXPECT_NEAR(next.normalizedTime * next.length, 1.0f, frame + 0.01f);
    const double back = StepUntil([&] { return Next() == "State_0"; });
    // A section runs for its full length before the way back begins: 3 - 1 = 2 s, with no blend
    // taken off as there is for a whole clip. One frame has already passed in the Step() above.
    EXPECT_NEAR(back, 2.0 - frame, frame * 1.5);
}

TEST_F(AnimationComponentTest, SequenceTrackOverlapsClipsAndSkipsUnknownNames) {
    auto* c = Attach();
    auto track = c->GetAnimationTrack({"Idle", "Nope", "Jump"}, 0.5f);  // 2 s and 3 s
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name(), "AnimTrackSDK");
    EXPECT_TRUE(logs().Contains("[GetAnimationTrack] Nope don't exist."));
    ASSERT_EQ(track->clips().size(), 2u);
    const auto& a = *track->clips()[0];
    const auto& b = *track->clips()[1];
    EXPECT_EQ(a.animationClip, s.clips[0]);
    EXPECT_DOUBLE_EQ(a.start, 0);
    EXPECT_DOUBLE_EQ(a.duration, 2);
    // Nothing comes before the first clip, so it has no ease-in and starts at full weight.
    EXPECT_DOUBLE_EQ(a.easeInDuration, 0);
    EXPECT_DOUBLE_EQ(a.easeOutDuration, 0.5);
    EXPECT_EQ(b.animationClip, s.clips[2]);
    // Each clip starts one overlap before the previous one ends: 2 - 0.5 = 1.5 s. The skipped name
    // leaves no gap.
    EXPECT_DOUBLE_EQ(b.start, 1.5);
    EXPECT_DOUBLE_EQ(b.duration, 3);
    EXPECT_DOUBLE_EQ(b.easeInDuration, 0.5);
    EXPECT_DOUBLE_EQ(b.easeOutDuration, 0.5);
    // The binding sends the track's pose to the avatar's animator.
    EXPECT_EQ(s.player->GetGenericBinding(track.get()), s.animator);

    // A second request replaces the track.
    auto again = c->GetAnimationTrack({"Wave"}, 0.2f);
    EXPECT_TRUE(logs().Contains(
        "[AddAnimationTrack] AnimationTrack:AnimTrackSDK is already exist, delete it"));
    EXPECT_NE(again, track);
    // The old track is removed before the new one is added, so repeated requests do not pile up
    // tracks under the same name.
    EXPECT_EQ(s.player->playableAsset()->GetRootTracks().size(), 1u);
}

TEST_F(AnimationComponentTest, StopFadesTheTimelineOutOnFixedStepsThenStopsIt) {
    auto* c = Attach();
    ASSERT_TRUE(c->Play(std::vector<std::string>{"Idle", "Jump"}, 0.5f));
    loop().RunFor(0.5);
    ASSERT_TRUE(s.player->isPlaying());
    ASSERT_TRUE(c->Stop(0.5f));
    EXPECT_EQ(Next(), "State_0");
    velk::AnimationOutput* fade = nullptr;
    // Stop() moves the playing source to an output of its own called "fadeout". The fade can then
    // lower that output's weight while the other outputs have nothing left to play.
    for (const auto& o : s.player->animationOutputs()) {
        if (o->name() == "fadeout")
            fade = o.get();
        else
            EXPECT_EQ(o->source(), nullptr);  // the source moved to the fade output
    }
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->target(), s.animator);
    EXPECT_NE(fade->source(), nullptr);
    EXPECT_FLOAT_EQ(fade->weight(), 1.0f);
    loop().Step();
    const float step = velk::Time::fixedDeltaTime();
    // The weight falls by fixed step / fade time in each frame, whatever the frame time is. With a
    // fixed step of 0.02 s, for example, one frame takes off 0.02 / 0.5 = 0.04.
    EXPECT_NEAR(fade->weight(), 1.0f - step / 0.5f, 1e-4f);
    // In the same example the fade needs 0.5 / 0.02 = 25 frames. One is done above and the loop
    // adds 23, so the player must still be running at 24 and be stopped after two more.
    const int frames = static_cast<int>(std::ceil(0.5f / step));
    for (int i = 1; i < frames - 1; ++i) loop().Step();
    EXPECT_TRUE(s.player->isPlaying());
    loop().Step();
    loop().Step();
    EXPECT_FALSE(s.player->isPlaying());
    EXPECT_FALSE(c->isTimelineFadeRunning());
}

TEST_F(AnimationComponentTest, StopEndsTheClipTaskWithoutRestoringTheFlag) {
    auto* c = Attach();
    // Play() saves this false and enables the animator. Only a clip task that runs to its end puts
    // the flag back.
    s.animator->set_enabled(false);
    ASSERT_TRUE(c->Play("Jump"));
    loop().RunFor(0.3);
    ASSERT_TRUE(c->Stop(0.1f));
    EXPECT_FALSE(c->isClipTaskRunning());
    EXPECT_EQ(Next(), "State_0");
    // One second is well past the 0.1 s fade, so a late restore of the flag would show up in the
    // next check.
    loop().RunFor(1.0);
    EXPECT_TRUE(s.animator->enabled());
    EXPECT_EQ(Current(), "State_0");
}

TEST_F(AnimationComponentTest, GivenTrackIsCopiedAndPlayedFromItsStart) {
    auto* c = Attach();
    auto src = std::make_shared<velk::TimelineAsset>("Other");
    auto track = src->CreateTrack(velk::TrackKind::Animation, "Dance");
    velk::TimelineClip clip;
    clip.animationClip = s.clips[2];
    // The clip deliberately starts at 0.5 and not at 0, so a copy that moved it to the front would
    // be noticed.
    clip.start = 0.5;
    clip.duration = 3;
    clip.blendInDuration = 0.25;
    clip.blendOutDuration = 0.4;
    track->AddClip(clip);

    // The typed null pointer selects the track overload; a bare nullptr would not say which kind
    // of Play() is meant.
    EXPECT_FALSE(c->Play(velk::TrackAssetPtr(), 0.0f, 0.0f));
    EXPECT_TRUE(logs().Contains("[Play] animTrask is null."));
    ASSERT_TRUE(c->Play(track, 1.0f, 2.0f));
    // The source track is called "Dance", but its copy in the avatar's own timeline gets the name
    // that the component uses for its tracks.
    auto copy = velk::FindTrackWithName(s.player->playableAsset().get(), "AnimTrackSDK",
                                        velk::TrackKind::Animation);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->clips().size(), 1u);
    EXPECT_EQ(copy->clips()[0]->animationClip, s.clips[2]);
    EXPECT_DOUBLE_EQ(copy->clips()[0]->start, 0.5);
    EXPECT_DOUBLE_EQ(copy->clips()[0]->blendInDuration, 0.25);
    EXPECT_DOUBLE_EQ(copy->clips()[0]->blendOutDuration, 0.4);
    EXPECT_TRUE(s.player->isPlaying());
    // The start time moves the player and not the clip: the copied clip still begins at 0.5 while
    // playback begins at 1.0.
    EXPECT_NEAR(s.player->time(), 1.0, 1e-9);
    EXPECT_EQ(s.player->GetGenericBinding(copy.get()), s.animator);
}

TEST_F(AnimationComponentTest, TrackCopiedIntoAnotherDirectorReplacesItsNamesake) {
    auto* c = Attach();
    c->AddAnimationTrackToDirector(nullptr, nullptr, "X");
    EXPECT_TRUE(logs().Contains("[AddAnimationTrack] director is null."));

    auto* other = velk::GameObject::Create("Director")->AddComponent<velk::TimelinePlayer>();
    other->set_playableAsset(std::make_shared<velk::TimelineAsset>());
    // A track with the target name is already there, so the copy has to replace it and not stand
    // beside it.
    other->playableAsset()->CreateTrack(velk::TrackKind::Animation, "Avatar0");
    auto track = c->GetAnimationTrack({"Wave", "Jump"}, 0.2f);
    c->AddAnimationTrackToDirector(other, track, "Avatar0");
    EXPECT_TRUE(
        logs().Contains("[AddAnimationTrack] AnimationTrack:Avatar0 is already exist, delete it"));
    const auto& roots = other->playableAsset()->GetRootTracks();
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(roots[0]->clips().size(), 2u);
    // Wave is 1 s long, so Jump starts at 1 - 0.2 = 0.8. The tolerance is needed because 0.2f is
    // not exactly 0.2 once widened to double.
    EXPECT_NEAR(roots[0]->clips()[1]->start, 0.8, 1e-6);
    EXPECT_NEAR(roots[0]->clips()[1]->easeInDuration, 0.2, 1e-6);
    EXPECT_EQ(other->GetGenericBinding(roots[0].get()), s.animator);
}

TEST_F(AnimationComponentTest, SequencePlaysTheClipsOnTheAvatar) {
    auto* c = Attach();
    ASSERT_TRUE(c->Play(std::vector<std::string>{"Wave", "Jump"}, 0.2f));
    loop().RunFor(2.0);  // inside Jump (0.8 .. 3.8), well past its blend-in
    // The timeline's pose is on top of the idle state: Mover follows Jump's curve.
    const float jumpTime = static_cast<float>(s.player->time()) - 0.8f;
    // At 2.0 s the player is about 1.2 s into Jump, so x should be near 1.2; the check takes the
    // curve to move one unit per second.
    EXPECT_NEAR(s.mover->localPosition().x, jumpTime, 0.1f);
}

// ---------------------------------------------------------------------------------------------
// A name without a clip is fetched from the content bundles.

class LoadedAnimationTest : public AnimationComponentTest {
protected:
    // Writes two model files, packs them as clips of one bundle and points the bundle loader at
    // the packed folder, so a name without a clip can be fetched without a network.
    void SetUp() override {
        AnimationComponentTest::SetUp();
        tmp.emplace("velk-animbundle");
        dir = tmp->str();
        std::filesystem::create_directories(dir + "/in/Anims");
        // A model root with a "Mover" child, and a 1.5 s clip moving it along x.
        auto root = velk::GameObject::CreateDetached("Avatar");
        velk::GameObject::Create("Mover", root->transform());
        // The keys go from x = 0 at 0 s to x = 3 at 1.5 s, which is 2 units per second.
        velk::gltf::GltfAnimation anim{
            "Spin", {{"Mover", "localPosition", "LINEAR", {0.0f, 1.5f}, {0, 0, 0, 3, 0, 0}}}};
        std::vector<uint8_t> glb;
        velk::gltf::GltfError err;
        ASSERT_TRUE(velk::gltf::ExportGlb(*root, std::span(&anim, 1), glb, &err)) << err.message;
        std::ofstream(dir + "/in/Anims/Spin.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.data()),
                   static_cast<std::streamsize>(glb.size()));
        // Packing takes this file as it is, so the failure only shows when the clip is loaded.
        std::ofstream(dir + "/in/Anims/Broken.glb") << "not a model";
        velk::bundles::PackList list;
        list.bundles.push_back({"anims",
                                "1",
                                {},
                                {{"Spin", "Anims/Spin.glb", "clip", "", {"anim"}},
                                 {"Broken", "Anims/Broken.glb", "clip", "", {"anim"}}},
                                {}});
        auto packed = velk::bundles::PackBundles(list, dir + "/in", dir + "/out");
        ASSERT_TRUE(packed.ok()) << packed.error().message;
        velk::bundles::BundleLoader::Configure(
            std::make_shared<velk::bundles::LocalFolderSource>(dir + "/out"));
    }
    // The loader is reset first, while the folder it reads from is still held by `tmp`.
    void TearDown() override {
        velk::bundles::BundleLoader::Reset();
        tmp.reset();
        AnimationComponentTest::TearDown();
    }
    std::optional<velk::testing::TempDir> tmp;
    std::string dir;
};

TEST_F(LoadedAnimationTest, NameWithoutClipIsFetchedStoredAndPlayed) {
    auto* c = Attach();
    c->AddAnimation("Spin");
    EXPECT_FLOAT_EQ(c->GetAnimationDuration("Spin"), 0.0f);
    ASSERT_TRUE(c->Play("Spin"));  // answered true at once; the clip arrives in a later frame
    // StepUntil() gives -1 if no clip has arrived after 2 s, and that fails the comparison with 0.
    ASSERT_GE(StepUntil([&] { return c->GetAnimationInfoByName("Spin")->animClip != nullptr; }, 2),
              0);
    EXPECT_NEAR(c->GetAnimationDuration("Spin"), 1.5f, 1e-5f);
    EXPECT_TRUE(c->isClipTaskRunning());
    // In the frame where the clip is stored it is already being faded in.
    EXPECT_EQ(Next(), "State_1");
    loop().RunFor(0.6);
    // At 2 units per second, 0.6 s would bring Mover to about 1.2. The low bound leaves room for
    // the blend-in.
    EXPECT_GT(s.mover->localPosition().x, 0.5f);

    // A clip that cannot be read is silently not played.
    c->AddAnimation("Broken");
    // Spin's task is ended here, so the last check of isClipTaskRunning() is about "Broken" alone.
    c->Stop(0.0f);
    ASSERT_TRUE(c->Play("Broken"));
    loop().RunFor(0.5);
    // Play() answered true before the load had finished, so true means accepted, not playing.
    // After a failed load the entry keeps its null clip.
    EXPECT_EQ(c->GetAnimationInfoByName("Broken")->animClip, nullptr);
    EXPECT_FALSE(c->isClipTaskRunning());
}

}  // namespace
}  // namespace VelkSDK
