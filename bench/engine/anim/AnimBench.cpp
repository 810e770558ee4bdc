// Per-frame cost of animation: sampling a clip over 60 bones and 50 blend shapes, one
// animator cross-fading on a 60-bone avatar, and two avatars driven by a timeline.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/anim/AnimationSystem.h"
#include "velk/anim/Animator.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/core/BlendShapeTarget.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"

namespace velk {
namespace {

// Builds clips and matching avatars in code, then times three ways of evaluating them. MakeClip
// and MakeAvatar both spell limb names through LimbName, so curve paths and the hierarchy agree;
// change one side alone and the curves no longer name a bone. The first benchmark runs SamplingJob
// on bare curves without a scene, the second steps one Animator, and the third steps
// AnimationSystem with a TimelinePlayer. The two with a scene reset the engine before and after,
// so objects made here do not leak into the next run.
constexpr int kBones = 60;
constexpr int kShapes = 50;
constexpr int kKeys = 31;  // one second at 30 keys per second

class Shapes final : public Component, public BlendShapeTarget {
public:
    std::vector<float> w = std::vector<float>(kShapes, 0.0f);
    int BlendShapeIndex(std::string_view name) const override {
        // The digits after "s" are the index, so "s12" gives 12 and "Head" gives -1. std::stoi
        // throws when no digits follow the "s", and the result is not checked against kShapes.
        return name.starts_with("s") ? std::stoi(std::string(name.substr(1))) : -1;
    }
    int BlendShapeCount() const override { return kShapes; }
    // The index is not range-checked here or in the setter; callers must stay within 0 to 49.
    float GetBlendShapeWeight(int i) const override { return w[static_cast<size_t>(i)]; }
    void SetBlendShapeWeight(int i, float v) override { w[static_cast<size_t>(i)] = v; }
};

std::string LimbName(int limb, int k) {
    std::string n(1, 'L');
    n.append(std::to_string(limb)).append(1, '_').append(std::to_string(k));
    return n;
}

std::string BonePath(int i) {
    // A chain of 6 limbs of 10 bones each under "Hips".
    std::string p = "Hips";
    // Bone 23 is limb 2, position 3, and gives "Hips/L2_0/L2_1/L2_2/L2_3".
    for (int k = 0; k <= i % 10; ++k) p.append(1, '/').append(LimbName(i / 10, k));
    return p;
}

AnimationClipPtr MakeClip(float phase) {
    auto clip = std::make_shared<AnimationClip>("bench");
    std::vector<float> times(kKeys);
    // Key 30 falls exactly on 1.0 s, which is why 31 keys are needed for one second.
    for (int k = 0; k < kKeys; ++k) times[static_cast<size_t>(k)] = k / 30.0f;
    for (int b = 0; b < kBones; ++b) {
        std::vector<float> pos, rot, scl;
        for (int k = 0; k < kKeys; ++k) {
            // Adding b shifts each bone's wave, so bones do not share the same values.
            float a = std::sin(phase + k * 0.2f + b) * 0.5f;
            pos.insert(pos.end(), {a, 0.1f, 0});
            // A rotation about y as x, y, z, w; sine and cosine of the same half angle keep it at
            // unit length.
            rot.insert(rot.end(), {0, std::sin(a / 2), 0, std::cos(a / 2)});
            scl.insert(scl.end(), {1, 1, 1});
        }
        std::string path = BonePath(b);
        clip->SetCurve(path, "localPosition", times, pos);
        clip->SetCurve(path, "localRotation", times, rot);
        clip->SetCurve(path, "localScale", times, scl);
    }
    for (int s = 0; s < kShapes; ++s) {
        std::vector<float> w;
        // Weights swing between 0 and 100.
        for (int k = 0; k < kKeys; ++k) w.push_back(50 + 50 * std::sin(phase + k * 0.3f + s));
        clip->SetCurve("Head", "blendShape.s" + std::to_string(s), times, w);
    }
    clip->set_isLooping(true);
    return clip;
}

GameObject* MakeAvatar(const std::string& name) {
    auto* root = GameObject::Create(name);
    auto* hips = GameObject::Create("Hips", root->transform());
    for (int limb = 0; limb < 6; ++limb) {
        Transform* parent = hips->transform();
        for (int k = 0; k < 10; ++k)
            parent = GameObject::Create(LimbName(limb, k), parent)->transform();
    }
    // Head sits beside Hips under the root, matching the "Head" path of the weight curves.
    GameObject::Create("Head", root->transform())->AddComponent<Shapes>();
    return root;
}

void BM_SampleClip60Bones50Shapes(benchmark::State& state) {
    auto clip = MakeClip(0);
    // Each curve gets kStride floats, and the buffer is made once so that allocation stays out of
    // the timing.
    std::vector<float> out(clip->curves().size() * SamplingJob::kStride);
    float t = 0;
    for (auto _ : state) {
        SamplingJob job{clip->curves(), t, out};
        job.Run();
        benchmark::DoNotOptimize(out.data());
        // Steps one thirtieth of a second and wraps at 1, the end of the clip.
        t = std::fmod(t + 1 / 30.0f, 1.0f);
    }
    state.counters["curves"] = static_cast<double>(clip->curves().size());
}
BENCHMARK(BM_SampleClip60Bones50Shapes);

void BM_AnimatorOneAvatarCrossFading(benchmark::State& state) {
    ResetEngineState();
    auto* avatar = MakeAvatar("Avatar");
    auto controller = AnimatorController::CreateAvatarController(MakeClip(0));
    controller->SetStateClip("State_1", MakeClip(1));
    auto* animator = avatar->AddComponent<Animator>();
    animator->set_runtimeAnimatorController(controller);
    int frame = 0;
    for (auto _ : state) {
        // frame is already incremented when the state is chosen: iteration 0 sees 1 and fades to
        // State_1, iteration 30 sees 31 and fades to State_0. A fade lasts 15 steps of the 30
        // between switches, so the average mixes blended and plain frames.
        if (frame++ % 30 == 0)
            animator->CrossFadeInFixedTime(frame % 60 < 30 ? "State_1" : "State_0", 0.5f);
        animator->Evaluate(1 / 30.0f);
    }
    ResetEngineState();
}
BENCHMARK(BM_AnimatorOneAvatarCrossFading);

void BM_TwoAvatarsWithTimeline(benchmark::State& state) {
    ResetEngineState();
    auto* stage = GameObject::Create("Stage");
    auto* player = stage->AddComponent<TimelinePlayer>();
    auto timeline = std::make_shared<TimelineAsset>();
    player->set_playableAsset(timeline);
    player->set_extrapolationMode(DirectorWrapMode::Loop);
    for (int a = 0; a < 2; ++a) {
        auto* avatar = MakeAvatar("Avatar" + std::to_string(a));
        auto* animator = avatar->AddComponent<Animator>();
        animator->set_runtimeAnimatorController(
            AnimatorController::CreateAvatarController(MakeClip(0)));
        auto track = timeline->CreateTrack(TrackKind::Animation, "Track" + std::to_string(a));
        for (int c = 0; c < 3; ++c) {
            TimelineClip* clip = track->CreateClip(MakeClip(static_cast<float>(c)));
            // Clips start at 0, 0.75 and 1.5 s. Their keys span one second, so the last quarter of
            // one overlaps the first quarter of the next, where ease-out meets ease-in. The first
            // has nothing before it and gets no ease-in.
            clip->start = c * 0.75;
            clip->easeInDuration = c ? 0.25 : 0;
            clip->easeOutDuration = 0.25;
        }
        player->SetGenericBinding(track, animator);
    }
    player->Play();
    for (auto _ : state) AnimationSystem::Evaluate(1 / 30.0f);
    ResetEngineState();
}
BENCHMARK(BM_TwoAvatarsWithTimeline);

}  // namespace
}  // namespace velk
