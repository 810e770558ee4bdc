// Per-frame cost of one avatar (animator + blend shapes + skinning of a 60-bone body mesh)
// and of two avatars driven by a timeline.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/anim/AnimationSystem.h"
#include "velk/anim/Animator.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/render/Mesh.h"
#include "velk/render/Renderer.h"

namespace velk {
namespace {

// Times whole animated frames including mesh deformation. BodyMesh, MakeClip and MakeAvatar have
// to agree on two things: names, which come from BoneName for both bones and blend shapes, and
// bone order, since vertex weights refer to bones by index. Each timed step first lets
// AnimationSystem pose the avatars and then calls UpdateDeformation on each body, so the
// deformation works from the pose of the same frame. Mesh, clips and scene are built before timing
// starts, and the engine is reset on both sides of a run.
constexpr int kBones = 60;
constexpr int kShapes = 50;
constexpr int kVertices = 8000;
constexpr int kKeys = 31;

std::string BoneName(int i) {
    std::string n(1, 'B');
    n.append(std::to_string(i));
    return n;
}

// Bones form 6 chains of 10 under the root; bone i's path is the chain down to it.
std::string BonePath(int i) {
    std::string p;
    // Integer division finds the first bone of the chain: for bone 23 it starts at 20 and gives
    // "B20/B21/B22/B23".
    for (int k = (i / 10) * 10; k <= i; ++k) {
        if (!p.empty()) p.append(1, '/');
        p.append(BoneName(k));
    }
    return p;
}

std::shared_ptr<Mesh> BodyMesh() {
    auto mesh = std::make_shared<Mesh>();
    std::vector<glm::vec3> pos(kVertices);
    std::vector<BoneWeight> weights(kVertices);
    for (int v = 0; v < kVertices; ++v) {
        // Points wind around a circle of radius 1 while rising from 0 to about 1.6.
        pos[static_cast<size_t>(v)] =
            glm::vec3(std::sin(v * 0.1f), v * 0.0002f, std::cos(v * 0.1f));
        BoneWeight w;
        // Each vertex follows two neighbouring bone indices, wrapping at the end: vertex 59 uses
        // bones 59 and 0. The remaining two slots have weight 0, and the weights add up to 1.
        w.boneIndex = {static_cast<uint16_t>(v % kBones), static_cast<uint16_t>((v + 1) % kBones),
                       0, 0};
        w.weight = {0.7f, 0.3f, 0, 0};
        weights[static_cast<size_t>(v)] = w;
    }
    mesh->SetVertices(pos);
    std::vector<uint32_t> tris;
    // 8000 is not a multiple of 3, so this makes 2666 triangles and leaves vertices 7998 and 7999
    // out.
    for (uint32_t v = 0; v + 2 < kVertices; v += 3) tris.insert(tris.end(), {v, v + 1, v + 2});
    mesh->SetTriangles(tris, 0);
    // Normals derive from positions and triangles, so both are set first.
    mesh->RecalculateNormals();
    mesh->SetBoneWeights(weights);
    // One identity matrix per bone, in the same order as the bone indices.
    mesh->SetBindposes(std::vector<glm::mat4>(kBones, glm::mat4(1.0f)));
    for (int s = 0; s < kShapes; ++s) {
        // The delta array covers the full vertex count, though just 400 entries are non-zero.
        // Shape 2 moves vertices 200 to 599, so neighbouring shapes overlap; shape 49 ends at 5299
        // and the vertices above it are not moved by a shape.
        std::vector<glm::vec3> d(kVertices, glm::vec3(0));
        for (int v = s * 100; v < s * 100 + 400 && v < kVertices; ++v)
            d[static_cast<size_t>(v)] = glm::vec3(0, 0.01f, 0);
        mesh->AddBlendShapeFrame(BoneName(s), d);
    }
    return mesh;
}

AnimationClipPtr MakeClip(float phase) {
    auto clip = std::make_shared<AnimationClip>("dance");
    std::vector<float> times(kKeys);
    for (int k = 0; k < kKeys; ++k) times[static_cast<size_t>(k)] = k / 30.0f;
    for (int b = 0; b < kBones; ++b) {
        std::vector<float> rot;
        for (int k = 0; k < kKeys; ++k) {
            float a = std::sin(phase + k * 0.2f + b) * 0.3f;
            // A unit quaternion about y, with w last; the angle stays within 0.3 radians either
            // way.
            rot.insert(rot.end(), {0, std::sin(a / 2), 0, std::cos(a / 2)});
        }
        clip->SetCurve(BonePath(b), "localRotation", times, rot);
    }
    for (int s = 0; s < kShapes; ++s) {
        std::vector<float> w;
        for (int k = 0; k < kKeys; ++k) w.push_back(50 + 50 * std::sin(phase + k * 0.3f + s));
        // The part after the dot has to equal the name given to AddBlendShapeFrame in BodyMesh.
        clip->SetCurve("Body", "blendShape." + BoneName(s), times, w);
    }
    clip->set_isLooping(true);
    return clip;
}

// Holds borrowed pointers to engine objects; they must not be used after ResetEngineState.
struct Avatar {
    GameObject* root = nullptr;
    Animator* animator = nullptr;
    SkinnedMeshRenderer* body = nullptr;
};

Avatar MakeAvatar(const std::string& name, const std::shared_ptr<Mesh>& mesh) {
    Avatar a;
    a.root = GameObject::Create(name);
    std::vector<Transform*> bones;
    for (int chain = 0; chain < 6; ++chain) {
        Transform* parent = a.root->transform();
        for (int k = 0; k < 10; ++k) {
            parent = GameObject::Create(BoneName(chain * 10 + k), parent)->transform();
            // Pushing in creation order puts bone "B23" at index 23, which is what the mesh's bone
            // indices and bind poses count on.
            bones.push_back(parent);
        }
    }
    a.body = GameObject::Create("Body", a.root->transform())->AddComponent<SkinnedMeshRenderer>();
    a.body->set_sharedMesh(mesh);
    a.body->set_bones(bones);
    // The animator sits on the root because the clip paths start at its children, such as "B20" or
    // "Body".
    a.animator = a.root->AddComponent<Animator>();
    return a;
}

void BM_OneAvatarAnimatorAndSkinning(benchmark::State& state) {
    ResetEngineState();
    auto mesh = BodyMesh();
    Avatar a = MakeAvatar("Avatar", mesh);
    auto controller = AnimatorController::CreateAvatarController(MakeClip(0));
    controller->SetStateClip("State_1", MakeClip(1));
    a.animator->set_runtimeAnimatorController(controller);
    int frame = 0;
    for (auto _ : state) {
        // The increment comes before the choice, so iteration 0 fades to State_1 and iteration 30
        // back to State_0; half of the steps fall within a 0.5 s fade.
        if (frame++ % 30 == 0)
            a.animator->CrossFadeInFixedTime(frame % 60 < 30 ? "State_1" : "State_0", 0.5f);
        AnimationSystem::Evaluate(1 / 30.0f);
        a.body->UpdateDeformation();
    }
    state.counters["vertices"] = kVertices;
    ResetEngineState();
}
BENCHMARK(BM_OneAvatarAnimatorAndSkinning)->Unit(benchmark::kMicrosecond);

void BM_TwoAvatarsTimelineAndSkinning(benchmark::State& state) {
    ResetEngineState();
    // Both avatars share this one mesh, while each has its own bones and renderer.
    auto mesh = BodyMesh();
    auto* stage = GameObject::Create("Stage");
    auto* player = stage->AddComponent<TimelinePlayer>();
    auto timeline = std::make_shared<TimelineAsset>();
    player->set_playableAsset(timeline);
    player->set_extrapolationMode(DirectorWrapMode::Loop);
    std::vector<Avatar> avatars;
    for (int i = 0; i < 2; ++i) {
        avatars.push_back(MakeAvatar("Avatar" + std::to_string(i), mesh));
        avatars.back().animator->set_runtimeAnimatorController(
            AnimatorController::CreateAvatarController(MakeClip(0)));
        auto track = timeline->CreateTrack(TrackKind::Animation, "Track" + std::to_string(i));
        for (int c = 0; c < 3; ++c) {
            TimelineClip* clip = track->CreateClip(MakeClip(static_cast<float>(c)));
            // Starts of 0, 0.75 and 1.5 s make the one-second clips overlap by 0.25 s, the length
            // of the eases.
            clip->start = c * 0.75;
            clip->easeInDuration = c ? 0.25 : 0;
            clip->easeOutDuration = 0.25;
        }
        player->SetGenericBinding(track, avatars.back().animator);
    }
    player->Play();
    for (auto _ : state) {
        AnimationSystem::Evaluate(1 / 30.0f);
        for (auto& a : avatars) a.body->UpdateDeformation();
    }
    ResetEngineState();
}
BENCHMARK(BM_TwoAvatarsTimelineAndSkinning)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk
