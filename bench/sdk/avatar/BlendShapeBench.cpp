// Cost of one slider change reaching a mesh: the identifier index (one pass over the
// identifiers) against scanning the mesh's blend-shape names for every identifier. Arguments:
// identifiers on the avatar's head, and blend shapes on the target mesh.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

namespace {

using namespace velk;
using namespace VelkSDK;

// Shapes come in pos and neg pairs that share a trailing number, while the bs number rises by one
// each time. For "head" from 101 the names begin head.bs0101_pos_bs_001, head.bs0102_neg_bs_001,
// head.bs0103_pos_bs_002. Meshes of different groups thus share the part after the bs number. A
// count of 0 gives a mesh without shapes.
std::shared_ptr<Mesh> ShapedMesh(const char* group, int count, int firstNumber) {
    auto mesh = std::make_shared<Mesh>(group);
    mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // One delta for each of the three vertices; the two lists must stay the same length.
    const std::vector<glm::vec3> delta{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    char name[96];
    for (int i = 0; i < count; ++i) {
        const int k = i / 2 + 1;
        std::snprintf(name, sizeof name, "%s.bs%04d_%s_bs_%03d", group, firstNumber + i,
                      i % 2 ? "neg" : "pos", k);
        mesh->AddBlendShapeFrame(name, delta);
    }
    return mesh;
}

SkinnedMeshRenderer* Part(GameObject* root, const char* name, std::shared_ptr<Mesh> mesh) {
    auto* go = GameObject::Create(name, root->transform());
    auto* r = go->AddComponent<SkinnedMeshRenderer>();
    r->set_sharedMesh(std::move(mesh));
    return r;
}

// The head carries the requested number of identifiers, the body has four shapes and the eyes and
// teeth have none. The component is added before Init. The item is created after it and is not
// assigned to the avatar, so it changes only when a benchmark passes it in as the target.
struct Setup {
    VelkBlendShapeComponent* bs = nullptr;
    SkinnedMeshRenderer* target = nullptr;
    explicit Setup(int identifiers, int targetShapes) {
        ResetEngineState();
        auto* root = GameObject::Create("Avatar");
        auto* avatar = root->AddComponent<VelkCartoonAvatar>();
        avatar->headModel = Part(root, "head", ShapedMesh("head", identifiers, 101))->gameObject();
        avatar->bodyModel = Part(root, "body", ShapedMesh("body", 4, 101))->gameObject();
        avatar->leyeModel = Part(root, "leye", ShapedMesh("leye", 0, 101))->gameObject();
        avatar->reyeModel = Part(root, "reye", ShapedMesh("reye", 0, 101))->gameObject();
        avatar->teethModel = Part(root, "teeth", ShapedMesh("teeth", 0, 101))->gameObject();
        bs = avatar->AddVelkComponent<VelkBlendShapeComponent>();
        avatar->Init();
        target = Part(root, "item", ShapedMesh("item", targetShapes, 101));
    }
};

void BM_SliderChange_Indexed(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    float w = 0;
    for (auto _ : state) {
        // The weight climbs to 100 and then returns to 0, so each pass sets a value different from
        // the one before and never repeats the last change.
        w = w >= 100 ? 0 : w + 1;
        s.bs->SetBlendshapeWeight("pos_bs_001", w);
        s.bs->UpdateSkinMesh(s.target);
        benchmark::DoNotOptimize(s.target->blendShapeWeights().data());
    }
    // Read before the reset below, because the component belongs to the scene that Setup built.
    // The figure is a total over the run, so it shows whether the index was reused between
    // iterations.
    state.counters["index_builds"] = static_cast<double>(s.bs->meshIndexBuilds());
    ResetEngineState();
}

// The same steps as the indexed benchmark apart from the update call, so the difference in time
// comes from how shapes are looked up.
void BM_SliderChange_Scan(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    float w = 0;
    for (auto _ : state) {
        w = w >= 100 ? 0 : w + 1;
        s.bs->SetBlendshapeWeight("pos_bs_001", w);
        s.bs->UpdateSkinMeshByScan(s.target);
        benchmark::DoNotOptimize(s.target->blendShapeWeights().data());
    }
    ResetEngineState();
}

// Each pair is identifiers, then target shapes. The last one sets 400 identifiers against a mesh
// of 40 shapes, so most identifiers have no match there. The list begins without an arrow because
// the registrations below supply it.
#define SIZES              \
    Args({50, 50})         \
        ->Args({200, 200}) \
        ->Args({400, 400}) \
        ->Args({400, 40})  \
        ->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SliderChange_Indexed)->SIZES;
BENCHMARK(BM_SliderChange_Scan)->SIZES;

}  // namespace
