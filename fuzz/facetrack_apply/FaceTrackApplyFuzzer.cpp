// Face-tracking records on arbitrary text, applied to an avatar: never crash, a record is
// consumed by the step whatever it holds, weights stay within 0..100 and joint rotations stay
// finite unit quaternions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/render/Mesh.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/animation/VelkARKitComponent.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace {

using namespace VelkSDK;

// Builds a one-triangle mesh with one blend shape for each entry of the teeth or face name table,
// named by the entry's second value. All shapes share the same delta, so only their names differ.
std::shared_ptr<velk::Mesh> ShapeMesh(bool teeth) {
    auto mesh = std::make_shared<velk::Mesh>("Shapes");
    mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh->SetTriangles({0, 1, 2}, 0);
    // One delta per vertex: three vertices, three entries.
    const std::vector<glm::vec3> delta{{0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 0.3f}};
    const auto& names =
        teeth ? VelkARKitComponent::TeethShapeNames() : VelkARKitComponent::FaceShapeNames();
    for (const auto& entry : names) mesh->AddBlendShapeFrame(entry.second, delta);
    return mesh;
}

// Only the loop is owned here. The other pointers refer to objects and components created in the
// engine's scene, so they hold only while that scene is not reset.
struct Rig {
    std::unique_ptr<velk::FrameLoop> loop;
    VelkCartoonAvatar* avatar = nullptr;
    VelkARKitComponent* face = nullptr;
    velk::SkinnedMeshRenderer* head = nullptr;
    velk::SkinnedMeshRenderer* teeth = nullptr;
};

// Builds the scene on the first call and returns the same rig afterwards. Weights and rotations
// left by one input are therefore the starting state of the next, and a failure may depend on
// earlier inputs.
Rig& TheRig() {
    static Rig rig = [] {
        Rig r;
        // The reset comes before the loop and the objects, which then start from a fresh engine
        // state.
        velk::ResetEngineState();
        r.loop = std::make_unique<velk::FrameLoop>(velk::FrameLoop::Clock::Virtual);
        auto* stage = velk::GameObject::Create("Stage");
        auto* body = velk::GameObject::Create("Body", stage->transform());
        auto* root = velk::GameObject::Create("Avatar", body->transform());
        r.avatar = root->AddComponent<VelkCartoonAvatar>();
        auto* headJoint = velk::GameObject::Create("HeadJoint", root->transform());
        r.avatar->headJoint = headJoint;
        r.avatar->leftEyeJoint = velk::GameObject::Create("LeftEye", headJoint->transform());
        r.avatar->rightEyeJoint = velk::GameObject::Create("RightEye", headJoint->transform());
        auto* headObj = velk::GameObject::Create("head", root->transform());
        r.head = headObj->AddComponent<velk::SkinnedMeshRenderer>();
        r.head->set_sharedMesh(ShapeMesh(false));
        r.avatar->headModel = headObj;
        auto* teethObj = velk::GameObject::Create("teeth", root->transform());
        r.teeth = teethObj->AddComponent<velk::SkinnedMeshRenderer>();
        r.teeth->set_sharedMesh(ShapeMesh(true));
        r.avatar->teethModel = teethObj;
        r.face = r.avatar->AddVelkComponent<VelkARKitComponent>();
        r.avatar->Init();
        r.face->EnableFaceTracking(true);
        // One frame runs before the first record is applied.
        r.loop->Step();
        return r;
    }();
    return rig;
}

void CheckWeights(const velk::SkinnedMeshRenderer* mesh) {
    // The range test is negated so that NaN aborts too: it fails both comparisons. 100 passes,
    // 100.5 aborts.
    for (float w : mesh->blendShapeWeights())
        if (!(w >= 0.0f && w <= 100.0f)) std::abort();
}

void CheckJoint(const velk::GameObject* joint) {
    const glm::quat q = joint->transform()->localRotation();
    // This must come before the length test: with a NaN component the length is NaN, and NaN >
    // 1e-3 is false, so it would pass there.
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        std::abort();
    // Allows for float rounding: a length of 1.0005 passes, 1.002 aborts.
    if (std::abs(glm::length(q) - 1.0f) > 1e-3f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velk::log::ScopedCapture quiet(true);
    quiet.sink().Clear();
    Rig& rig = TheRig();
    // The explicit size keeps embedded zero bytes, and the input has no terminator to rely on.
    rig.face->OnTrackingMsgReceived(std::string(reinterpret_cast<const char*>(data), size));
    // Applied directly, without a frame step, so the checks below read the values just written.
    rig.face->ApplyPendingMessage();
    if (rig.face->hasPendingMessage()) std::abort();
    CheckWeights(rig.head);
    CheckWeights(rig.teeth);
    CheckJoint(rig.avatar->headJoint.get());
    CheckJoint(rig.avatar->leftEyeJoint.get());
    CheckJoint(rig.avatar->rightEyeJoint.get());
    return 0;
}
