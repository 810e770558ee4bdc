#pragma once
// Face tracking on an avatar: the newest tracker record (face coefficients named like the 52
// face blend-shape locations, 0..100, whether a head is seen, head and eyeball rotations) is
// turned, once per frame after animation, into face and teeth blend-shape weights and head and
// eye joint rotations.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "velk/frame/Task.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/sdk/assets/VelkParser.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkARKitComponent : public VelkComponent {
public:
    /// What the per-frame step did with the waiting record.
    enum class ApplyResult { Idle, Applied, NoHead, Skipped };

    /// Coefficient name → full face blend-shape name, the 52 rows in order
    /// ("JawOpen" → "ARKitBlendShapeLocation.bs2045_JawOpen").
    static const std::vector<std::pair<std::string, std::string>>& FaceShapeNames();
    /// Coefficient name → teeth blend-shape name (5 rows).
    static const std::vector<std::pair<std::string, std::string>>& TeethShapeNames();

    void Init() override;
    void EnableFaceTracking(bool enable);
    /// Keeps `msg` as the newest record while tracking is on (an unprocessed one is dropped).
    void OnTrackingMsgReceived(const std::string& msg);
    /// Rebuilds both index maps after the face or teeth mesh changed.
    void UpdateMeshRenderer();
    /// Wraps into -180..180 once: above 180 subtract 360, below -180 add 360.
    static float ClampRotation(float degree);

    /// The per-frame step (run from LateUpdate, after the animation of the frame).
    ApplyResult ApplyPendingMessage();
    void LateUpdate() override;

    bool trackingEnabled() const { return enableArKitTracking; }
    bool hasPendingMessage() const { return recieveStr.has_value(); }
    const std::map<std::string, int32_t>& faceIndexMap() const {
        return faceArkitBlendShapeIndexMap;
    }
    const std::map<std::string, int32_t>& teethIndexMap() const {
        return teethArkitBlendShapeIndexMap;
    }
    /// Records skipped as malformed since Init.
    uint64_t skippedMessages() const { return _skipped; }

    std::string faceBspPrefix, teethBspPrefix;  // kept for callers that set them; not read

private:
    velk::Task StopBodyAnimationTask();
    void ClearShapes();
    void RestJoints();
    /// Whether the parsed maps hold what the mapping reads, with finite numbers only.
    bool RecordUsable() const;

    velk::Ref<velk::SkinnedMeshRenderer> _faceMeshRenderer;
    velk::Ref<velk::SkinnedMeshRenderer> _teethMeshRenderer;
    std::map<std::string, int32_t> faceArkitBlendShapeIndexMap;
    std::map<std::string, int32_t> teethArkitBlendShapeIndexMap;
    VelkParser velkParser;
    std::optional<std::string> recieveStr;
    std::map<std::string, float> metaMap;
    std::map<std::string, float> bsMap;
    std::map<std::string, glm::vec3> posMap, rotMap;
    bool enableArKitTracking = false;
    VelkTransformContainer _headBase, _leyeBase, _reyeBase;
    velk::Ref<VelkAnimationComponent> _velkAnimation;
    velk::Coroutine _enableTask;
    uint64_t _skipped = 0;
    bool _lastSkipped = false;
};

}  // namespace VelkSDK
