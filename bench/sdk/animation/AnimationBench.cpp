// Per-call costs of the speech and face-tracking paths: building the lip-sync clip of a 10 s
// viseme table for a head mesh, and parsing and applying one full face-tracking record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/render/Mesh.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/animation/VelkARKitComponent.h"
#include "velk/sdk/animation/VelkLipSync.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace {

using namespace VelkSDK;

// The names decide what the mesh is for, since one shared delta array backs every shape: each of
// them moves each vertex by 0.01 along z. Vertices sit 0.001 apart on the x axis and no triangles
// are set. The delta array is sized from the positions, so the two counts agree for any vertex
// count.
std::shared_ptr<velk::Mesh> ShapeMesh(const std::vector<std::string>& names, int vertices) {
    auto mesh = std::make_shared<velk::Mesh>("Head");
    std::vector<glm::vec3> pos(static_cast<size_t>(vertices));
    for (int i = 0; i < vertices; ++i) pos[static_cast<size_t>(i)] = {i * 0.001f, 0, 0};
    mesh->SetVertices(pos);
    std::vector<glm::vec3> delta(pos.size(), glm::vec3(0, 0, 0.01f));
    for (const auto& n : names) mesh->AddBlendShapeFrame(n, delta);
    return mesh;
}

// Writes a header of the frame rate and 14 column names, then one row per frame made of the frame
// number and 14 weights, then an EOF line. At 30 frames per second, 300 rows are 10 s.
// DefaultVisemeNames() must hold at least 14 entries, because the loop indexes it by position.
std::string VisemeTable(int frames) {
    std::string text = "30";
    for (int c = 0; c < 14; ++c) text += " viseme" + DefaultVisemeNames()[static_cast<size_t>(c)];
    text += "\n";
    char value[16];
    for (int f = 0; f < frames; ++f) {
        text += std::to_string(f);
        for (int c = 0; c < 14; ++c) {
            // The weights step through 0.000 to 0.900 and shift by one step per column, so
            // neighbours differ: frame 3, column 9 gives 12 % 10 = 2, written as " 0.200". That is
            // six characters and a terminator, well within the buffer.
            std::snprintf(value, sizeof value, " %.3f", ((f + c) % 10) / 10.0);
            text += value;
        }
        text += "\n";
    }
    return text + "EOF\n";
}

void BM_BuildLipSyncClip(benchmark::State& state) {
    velk::log::ScopedCapture quiet(true);
    std::vector<std::string> shapes;
    for (const auto& n : DefaultVisemeNames()) shapes.push_back("Mouth_" + n);
    // These 40 names match no viseme column, so the mesh also carries shapes that the table does
    // not mention.
    for (int i = 0; i < 40; ++i) shapes.push_back("Other_" + std::to_string(i));
    velk::ResetEngineState();
    auto* go = velk::GameObject::Create("head");
    auto* mesh = go->AddComponent<velk::SkinnedMeshRenderer>();
    mesh->set_sharedMesh(ShapeMesh(shapes, 64));
    const std::string table = VisemeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto clip = BuildLipSyncClip(table, DefaultVisemeNames(), *mesh, "Mouth");
        benchmark::DoNotOptimize(clip);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}
BENCHMARK(BM_BuildLipSyncClip)->Arg(300)->Arg(1800);  // 10 s and 60 s of speech

void BM_FaceTrackingRecord(benchmark::State& state) {
    velk::log::ScopedCapture quiet(true);
    velk::ResetEngineState();
    velk::FrameLoop loop(velk::FrameLoop::Clock::Virtual);
    auto* root = velk::GameObject::Create("Avatar");
    auto* avatar = root->AddComponent<VelkCartoonAvatar>();
    auto* headJoint = velk::GameObject::Create("HeadJoint", root->transform());
    avatar->headJoint = headJoint;
    avatar->leftEyeJoint = velk::GameObject::Create("LeftEye", headJoint->transform());
    avatar->rightEyeJoint = velk::GameObject::Create("RightEye", headJoint->transform());
    std::vector<std::string> face, teeth;
    // The second half of each pair names the shape on the mesh, while the first half is the key
    // written into the record below. Both come from the same table, so every key in the record has
    // a shape to land on.
    for (const auto& e : VelkARKitComponent::FaceShapeNames()) face.push_back(e.second);
    for (const auto& e : VelkARKitComponent::TeethShapeNames()) teeth.push_back(e.second);
    auto* headObj = velk::GameObject::Create("head", root->transform());
    headObj->AddComponent<velk::SkinnedMeshRenderer>()->set_sharedMesh(ShapeMesh(face, 64));
    avatar->headModel = headObj;
    auto* teethObj = velk::GameObject::Create("teeth", root->transform());
    teethObj->AddComponent<velk::SkinnedMeshRenderer>()->set_sharedMesh(ShapeMesh(teeth, 64));
    avatar->teethModel = teethObj;
    auto* tracker = avatar->AddVelkComponent<VelkARKitComponent>();
    // The joints, the two models and the tracker are all in place before Init, and one frame is
    // stepped before timing starts.
    avatar->Init();
    tracker->EnableFaceTracking(true);
    loop.Step();

    std::string record = "meta:has_head:1 meta:frame:42";
    int i = 0;
    for (const auto& e : VelkARKitComponent::FaceShapeNames())
        record += " bsp:" + e.first + ":" + std::to_string(i++ % 100);
    record +=
        " jnt:head_rot:10.5#-20.25#3 jnt:leftEyeBall_rot:1#2#3 jnt:rightEyeBall_rot:-1#2#-3 "
        "jnt:head_pos:0#0#0";
    for (auto _ : state) {
        // The record is handed in again on each pass so that the apply below has a message to work
        // on; the time covers both calls.
        tracker->OnTrackingMsgReceived(record);
        auto result = tracker->ApplyPendingMessage();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_FaceTrackingRecord);

}  // namespace
