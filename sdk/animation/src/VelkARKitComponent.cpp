/*
 * Drives an avatar's face from tracking records held in a one-element slot. A record stored
 * between frames is taken out in LateUpdate, parsed into the member maps and checked as a whole
 * before anything on the avatar changes. It then either returns the face to rest or sets joint
 * rotations and blend-shape weights. Rotations are offsets from the base pose captured in Init,
 * and weights go through index maps that must match the current meshes.
 */
#include "velk/sdk/animation/VelkARKitComponent.h"
#include "velk/anim/FaceCoefficients.h"

#include <algorithm>
#include <cmath>

#include "velk/base/VelkDebug.h"
#include "velk/core/Core.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

namespace {

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Each coefficient gets an entry even without a mesh; -1 marks a shape that cannot be driven, and
// ApplyShapes skips it.
void BuildIndexMap(const std::vector<std::pair<std::string, std::string>>& names,
                   velk::SkinnedMeshRenderer* mesh, std::map<std::string, int32_t>& out) {
    out.clear();
    for (const auto& [coefficient, shape] : names)
        out[coefficient] = mesh ? mesh->BlendShapeIndex(shape) : -1;
}

// Clears the mesh's whole set of shapes, including those that tracking does not drive.
void ZeroShapes(velk::SkinnedMeshRenderer* mesh) {
    if (!mesh) return;
    for (int i = 0, n = mesh->BlendShapeCount(); i < n; ++i) mesh->SetBlendShapeWeight(i, 0.0f);
}

// Coefficients without a usable index are skipped, and a shape whose coefficient is absent from
// the record keeps its last weight. Values are limited to the weight range: 130 becomes 100, -5
// becomes 0.
void ApplyShapes(const std::map<std::string, float>& values,
                 const std::map<std::string, int32_t>& index, velk::SkinnedMeshRenderer* mesh) {
    if (!mesh) return;
    for (const auto& [name, value] : values) {
        auto it = index.find(name);
        if (it == index.end() || it->second < 0) continue;
        mesh->SetBlendShapeWeight(it->second, std::clamp(value, 0.0f, 100.0f));
    }
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& VelkARKitComponent::FaceShapeNames() {
    static const std::vector<std::pair<std::string, std::string>> names = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < velk::kFaceCoefficientNames.size(); ++i) {
            // Numbers start at 1 and are padded to two digits: index 0 gives "01", index 44 gives
            // "45" and so "bs2045_". The digit arithmetic holds up to 99 rows.
            const int n = static_cast<int>(i) + 1;
            std::string digits =
                std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
            out.emplace_back(
                velk::kFaceCoefficientNames[i],
                "ARKitBlendShapeLocation.bs20" + digits + "_" + velk::kFaceCoefficientNames[i]);
        }
        return out;
    }();
    return names;
}

const std::vector<std::pair<std::string, std::string>>& VelkARKitComponent::TeethShapeNames() {
    // The keys must be spelled like the face coefficients, because one set of values drives both
    // meshes: JawOpen at 40 opens face and teeth alike.
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"JawOpen", "ARKitTeethShapeLocation.bs2045_JawOpenTeeth"},
        {"JawRight", "ARKitTeethShapeLocation.bs2046_JawRightTeeth"},
        {"JawLeft", "ARKitTeethShapeLocation.bs2047_JawLeftTeeth"},
        {"JawForward", "ARKitTeethShapeLocation.bs2048_JawForwardTeeth"},
        {"TongueOut", "ARKitTeethShapeLocation.bs2052_TongueOutTeeth"}};
    return names;
}

float VelkARKitComponent::ClampRotation(float degree) {
    // 350 becomes -10 and -200 becomes 160. A single turn is removed, so 600 gives 240 and stays
    // outside the range.
    if (degree > 180.0f) return degree - 360.0f;
    if (degree < -180.0f) return degree + 360.0f;
    return degree;
}

void VelkARKitComponent::Init() {
    velkParser.Reset();
    metaMap.clear();
    bsMap.clear();
    posMap.clear();
    rotMap.clear();
    recieveStr.reset();
    _skipped = 0;
    _lastSkipped = false;
    VelkAvatar* owner = Owner();
    if (!owner) return;
    _faceMeshRenderer = owner->GetSkinnedMesh(GeoModel::HEAD);
    _teethMeshRenderer = owner->GetSkinnedMesh(GeoModel::TEETH);
    _velkAnimation = owner->GetVelkComponent<VelkAnimationComponent>();
    // These rotations become the zero point for tracking and the pose restored afterwards, so Init
    // has to run while the joints are at rest. A missing joint is simply left out.
    if (velk::GameObject* head = owner->headJoint.get())
        _headBase = VelkTransformContainer(head, false);
    if (velk::GameObject* eye = owner->leftEyeJoint.get())
        _leyeBase = VelkTransformContainer(eye, false);
    if (velk::GameObject* eye = owner->rightEyeJoint.get())
        _reyeBase = VelkTransformContainer(eye, false);
    UpdateMeshRenderer();
}

// Indices belong to one particular mesh, so after a swap the old maps could move the wrong shapes.
// Without an owner the previous renderers are kept.
void VelkARKitComponent::UpdateMeshRenderer() {
    if (VelkAvatar* owner = Owner()) {
        _faceMeshRenderer = owner->GetSkinnedMesh(GeoModel::HEAD);
        _teethMeshRenderer = owner->GetSkinnedMesh(GeoModel::TEETH);
    }
    BuildIndexMap(FaceShapeNames(), _faceMeshRenderer.get(), faceArkitBlendShapeIndexMap);
    BuildIndexMap(TeethShapeNames(), _teethMeshRenderer.get(), teethArkitBlendShapeIndexMap);
}

void VelkARKitComponent::EnableFaceTracking(bool enable) {
    // A pending switch-off of the controller belongs to the previous "on".
    _enableTask.Stop();
    _enableTask = {};
    VelkAvatar* owner = Owner();
    if (enable) {
        enableArKitTracking = true;
        // The controller keeps running until the task has faded it out; enabling again stops the
        // pending task and starts the wait anew.
        _enableTask = velk::StartCoroutine(this, StopBodyAnimationTask());
        return;
    }
    // The flag drops first so that new records are refused. The waiting one is then discarded, or
    // it could be taken for current once tracking is switched on again.
    enableArKitTracking = false;
    if (owner && owner->animator) owner->animator->set_enabled(true);
    recieveStr.reset();
    ClearShapes();
    RestJoints();
}

velk::Task VelkARKitComponent::StopBodyAnimationTask() {
    if (VelkAnimationComponent* anim = _velkAnimation.get()) anim->Stop(0.1f);
    // The wait equals the fade time, so the body reaches idle before the controller is disabled
    // and not halfway through a gesture. The owner is fetched afresh after the wait.
    co_await velk::WaitSeconds{0.1f};
    VelkAvatar* owner = Owner();
    if (owner && owner->animator) owner->animator->set_enabled(false);
    _enableTask = {};
}

void VelkARKitComponent::OnTrackingMsgReceived(const std::string& msg) {
    if (enableArKitTracking) recieveStr = msg;
}

void VelkARKitComponent::ClearShapes() {
    ZeroShapes(_faceMeshRenderer.get());
    ZeroShapes(_teethMeshRenderer.get());
}

// Restores rotation only; joint positions are left alone.
void VelkARKitComponent::RestJoints() {
    VelkAvatar* owner = Owner();
    if (!owner) return;
    if (velk::GameObject* j = owner->headJoint.get())
        j->transform()->set_localRotation(_headBase.rotation);
    if (velk::GameObject* j = owner->leftEyeJoint.get())
        j->transform()->set_localRotation(_leyeBase.rotation);
    if (velk::GameObject* j = owner->rightEyeJoint.get())
        j->transform()->set_localRotation(_reyeBase.rotation);
}

// Runs before anything is applied, so a bad record cannot leave the face half updated. Without a
// head the rotations and coefficients are not checked, since they will not be used.
bool VelkARKitComponent::RecordUsable() const {
    for (const auto& entry : metaMap)
        if (!std::isfinite(entry.second)) return false;
    if (metaMap.empty()) return true;  // no head: nothing else is read
    auto head = metaMap.find("has_head");
    if (head == metaMap.end()) return false;
    if (head->second == 0.0f) return true;
    // All three rotations are required, even if the avatar lacks the joint, so the later rotMap
    // lookups find existing entries instead of inserting zeros.
    for (const char* joint : {"head", "leftEyeBall", "rightEyeBall"}) {
        auto it = rotMap.find(joint);
        if (it == rotMap.end() || !Finite(it->second)) return false;
    }
    for (const auto& entry : bsMap)
        if (!std::isfinite(entry.second)) return false;
    return true;
}

VelkARKitComponent::ApplyResult VelkARKitComponent::ApplyPendingMessage() {
    if (!enableArKitTracking || !recieveStr) return ApplyResult::Idle;
    // The slot is cleared whatever the record holds, so each record is applied once.
    const std::string msg = std::move(*recieveStr);
    // Moving the string out leaves the optional engaged, so without the reset the next frame would
    // process an empty record.
    recieveStr.reset();

    const AssetStatus parsed = VelkParser::Parse(msg, metaMap, bsMap, posMap, rotMap);
    if (!parsed.ok() || !RecordUsable()) {
        ++_skipped;
        // Warns once per run of bad records while counting each: bad, bad, good, bad gives two
        // warnings and a count of 3.
        if (!_lastSkipped)
            velk::VelkDebug::LogWarning(
                "Face-tracking record skipped: " +
                    (parsed.ok() ? std::string("missing or invalid values") : parsed.message),
                velk::DebugSource::SDK);
        _lastSkipped = true;
        return ApplyResult::Skipped;
    }
    _lastSkipped = false;

    auto head = metaMap.find("has_head");
    if (metaMap.empty() || head == metaMap.end() || head->second == 0.0f) {
        ClearShapes();
        RestJoints();
        return ApplyResult::NoHead;
    }

    VelkAvatar* owner = Owner();
    if (owner) {
        if (velk::GameObject* j = owner->headJoint.get()) {
            const glm::vec3 r = rotMap["head"];
            // Pitch and roll change sign, yaw does not. A head rotation of (350, 10, 5) becomes an
            // offset of (10, 10, -5), added to the base angles and not to the current ones, so
            // frames do not accumulate.
            const glm::vec3 add(-ClampRotation(r.x), ClampRotation(r.y), -ClampRotation(r.z));
            j->transform()->set_localEulerAngles(velk::Transform::QuatToEuler(_headBase.rotation) +
                                                 add);
        }
        const std::pair<velk::GameObject*, std::pair<const char*, const VelkTransformContainer*>>
            eyes[] = {{owner->leftEyeJoint.get(), {"leftEyeBall", &_leyeBase}},
                      {owner->rightEyeJoint.get(), {"rightEyeBall", &_reyeBase}}};
        // Eye angles get the same sign change but are not wrapped: (5, -3, 0) is added as (-5, -3,
        // 0).
        for (const auto& [joint, source] : eyes) {
            if (!joint) continue;
            const glm::vec3 r = rotMap[source.first];
            joint->transform()->set_localEulerAngles(
                velk::Transform::QuatToEuler(source.second->rotation) + glm::vec3(-r.x, r.y, -r.z));
        }
    }
    ApplyShapes(bsMap, faceArkitBlendShapeIndexMap, _faceMeshRenderer.get());
    ApplyShapes(bsMap, teethArkitBlendShapeIndexMap, _teethMeshRenderer.get());
    return ApplyResult::Applied;
}

void VelkARKitComponent::LateUpdate() {
    // Handles at most one record per frame; if several arrived since the last frame, only the
    // newest is seen.
    ApplyPendingMessage();
}

}  // namespace VelkSDK
