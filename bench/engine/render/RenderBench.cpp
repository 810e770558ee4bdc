// Per-frame CPU cost of one avatar: blend shapes (400 pairs, 20 active), linear-blend skinning
// (about 20k vertices, 60 bones), and the offscreen draw of the sample avatar at 512x512.
#include <benchmark/benchmark.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/anim/GltfAnimation.h"
#include "velk/bench/SamplePreview.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/frame/Engine.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"
#include "velk/render/Deform.h"
#include "velk/render/Renderer.h"

namespace velk {
namespace {

constexpr int kVertices = 20000;
constexpr int kBones = 60;

uint32_t Lcg(uint32_t& s) {
    return s = s * 1664525u + 1013904223u;
}

// A 20k-vertex mesh with 400 shape pairs (each moving a patch of 300 vertices) and four
// bone influences per vertex over 60 bones.
std::shared_ptr<Mesh> AvatarSizedMesh() {
    auto m = std::make_shared<Mesh>("bench");
    std::vector<glm::vec3> p(kVertices), n(kVertices, glm::vec3(0, 0, 1));
    uint32_t s = 1;
    for (int i = 0; i < kVertices; ++i) p[i] = glm::vec3(i % 100, (i / 100) % 200, 0) * 0.01f;
    m->SetVertices(p);
    m->SetNormals(n);
    for (int k = 0; k < 800; ++k) {
        BlendShape b;
        b.name = "head.bs" + std::to_string(100 + k) + "_shape";
        uint32_t start = Lcg(s) % (kVertices - 300);
        for (uint32_t i = 0; i < 300; ++i) {
            b.indices.push_back(start + i);
            b.deltaPositions.emplace_back(0, 0, 0.001f * static_cast<float>(i % 7));
            b.deltaNormals.emplace_back(0.01f, 0, 0);
        }
        m->AddBlendShape(std::move(b));
    }
    std::vector<BoneWeight> w(kVertices);
    for (auto& bw : w) {
        for (int k = 0; k < 4; ++k)
            bw.boneIndex[static_cast<size_t>(k)] = static_cast<uint16_t>(Lcg(s) % kBones);
        bw.weight = {0.4f, 0.3f, 0.2f, 0.1f};
    }
    m->SetBoneWeights(w);
    std::vector<glm::mat4> bind(kBones, glm::mat4(1.0f));
    m->SetBindposes(bind);
    return m;
}

std::vector<float> Weights20(int frame) {
    std::vector<float> w(800, 0.0f);
    for (int k = 0; k < 20; ++k)
        w[static_cast<size_t>(k * 37 % 800)] = 30.0f + static_cast<float>((frame + k) % 50);
    return w;
}

void BM_BlendShapes_400Pairs_20Active(benchmark::State& state) {
    auto m = AvatarSizedMesh();
    std::vector<glm::vec3> outP(kVertices), outN(kVertices);
    int frame = 0;
    for (auto _ : state) {
        auto w = Weights20(frame++);
        BlendShapeJob job{m->vertices(), m->normals(), m->blendShapes(), w, outP, outN};
        benchmark::DoNotOptimize(job.Run());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlendShapes_400Pairs_20Active)->Unit(benchmark::kMicrosecond);

void BM_Skinning_20kVertices_60Bones(benchmark::State& state) {
    auto m = AvatarSizedMesh();
    std::vector<glm::vec3> outP(kVertices), outN(kVertices);
    std::vector<glm::mat4> mats(kBones);
    int frame = 0;
    for (auto _ : state) {
        for (int b = 0; b < kBones; ++b)
            mats[static_cast<size_t>(b)] = glm::rotate(
                glm::mat4(1.0f), 0.01f * static_cast<float>(frame + b), glm::vec3(0, 0, 1));
        ++frame;
        SkinningJob job{m->vertices(), m->normals(), m->boneWeights(), mats, outP, outN};
        benchmark::DoNotOptimize(job.Run());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Skinning_20kVertices_60Bones)->Unit(benchmark::kMicrosecond);

// Both through the renderer: new weights and a new pose every frame.
void BM_Deformation_PerFrame(benchmark::State& state) {
    ResetEngineState();
    auto* root = GameObject::Create("avatar");
    std::vector<Transform*> bones;
    for (int b = 0; b < kBones; ++b)
        bones.push_back(
            GameObject::Create("bone" + std::to_string(b), root->transform())->transform());
    auto* r = root->AddComponent<SkinnedMeshRenderer>();
    r->set_sharedMesh(AvatarSizedMesh());
    r->set_bones(bones);
    int frame = 0;
    for (auto _ : state) {
        auto w = Weights20(frame);
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i] != 0) r->SetBlendShapeWeight(static_cast<int>(i), w[i]);
        for (int b = 0; b < kBones; ++b)
            bones[static_cast<size_t>(b)]->set_localEulerAngles(
                {0, 0, 0.5f * static_cast<float>(frame + b)});
        ++frame;
        benchmark::DoNotOptimize(r->UpdateDeformation());
    }
    ResetEngineState();
}
BENCHMARK(BM_Deformation_PerFrame)->Unit(benchmark::kMicrosecond);

// The sample avatar, dressed, at 512x512: deformation (pose changes every frame) and draw.
void BM_AvatarFrame_Draw512(benchmark::State& state) {
    preview::PreviewOptions o;
    if (state.range(0) == 0) o.background = "";  // avatar only, plain clear colour
    auto opened = bench::OpenSamplePreview(state, o);
    if (!opened) return;
    preview::Preview& p = *opened;
    Transform* spine = p.avatar->transform()->Find("Hips/Spine");
    std::vector<uint8_t> px;
    p.camera->RenderToPixels(512, 512, px);  // warm up: shader compilation, texture upload
    int frame = 0;
    for (auto _ : state) {
        spine->set_localEulerAngles({0, 10.0f * std::sin(0.1f * static_cast<float>(frame++)), 0});
        if (!p.camera->RenderToPixels(512, 512, px)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(px.data());
    }
    ResetEngineState();
}
// Arg 1: with a full-screen background picture behind the avatar; arg 0: avatar only.
BENCHMARK(BM_AvatarFrame_Draw512)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One whole frame of the dressed sample avatar dancing, at 512x512 with its background: the
// animator samples and blends the dance (a cross-fade in the first frames) and applies the
// pose, the mouth and a body slider move (blend shapes), and the camera draws (skinning and
// drawing).
void BM_DancingAvatarFrame512(benchmark::State& state) {
    preview::PreviewOptions o;
    o.clip = "";
    auto opened = bench::OpenSamplePreview(state, o);
    if (!opened) return;
    preview::Preview& p = *opened;
    std::string bytes;
    if (!ReadFile(bench::SampleContentDir() + "/Anims/A_F_twist_female.glb", bytes)) {
        state.SkipWithError("no dance clip");
        return;
    }
    GltfAnimResult dance = LoadGltfAnimations(bytes.data(), bytes.size());
    if (!dance.ok() || dance.clips.empty()) {
        state.SkipWithError("the dance clip does not load");
        return;
    }
    auto* animator = p.avatar->AddComponent<Animator>();
    animator->set_runtimeAnimatorController(
        AnimatorController::CreateAvatarController(dance.clips[0]));
    std::vector<std::pair<SkinnedMeshRenderer*, int>> mouth, body;
    for (auto* r : p.avatar->GetComponentsInChildren<SkinnedMeshRenderer>(true)) {
        if (int i = r->BlendShapeIndex("head.bs1001_mouth_ah"); i >= 0) mouth.emplace_back(r, i);
        for (int k = 0; k < r->BlendShapeCount(); ++k)
            if (r->sharedMesh()->GetBlendShapeName(k).find("bs0001_thin_body") !=
                std::string_view::npos)
                body.emplace_back(r, k);
    }
    std::vector<uint8_t> px;
    p.camera->RenderToPixels(512, 512, px);  // warm up: shader compilation, texture upload
    int frame = 0;
    for (auto _ : state) {
        const float t = 0.1f * static_cast<float>(frame++);
        animator->Evaluate(1.0f / 30.0f);
        for (auto [r, i] : mouth) r->SetBlendShapeWeight(i, 50.0f + 50.0f * std::sin(3.0f * t));
        for (auto [r, i] : body) r->SetBlendShapeWeight(i, 30.0f + 30.0f * std::sin(t));
        if (!p.camera->RenderToPixels(512, 512, px)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(px.data());
    }
    state.counters["mouth_shapes"] = static_cast<double>(mouth.size());
    state.counters["slider_shapes"] = static_cast<double>(body.size());
    ResetEngineState();
}
BENCHMARK(BM_DancingAvatarFrame512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk
