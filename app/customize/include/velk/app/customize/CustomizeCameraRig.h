#pragma once
// The customisation view's camera rig: the animation flags "ZoomIn" and "ZoomFace" of its
// Animator choose where the main camera stands (the whole avatar above the open bottom panel,
// the whole avatar on its own or the upper body, the face), and the camera moves there over a
// few frames through the tween helpers. A female avatar stands 0.08 higher, and so does the
// camera. The camera's own pose comes back when the rig is disabled. Main thread.
#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class Animator;

class CustomizeCameraRig final : public Cloneable<CustomizeCameraRig> {
public:
    Ref<Animator> animator;
    /// Camera positions looking down -z at the avatar: ZoomIn off, ZoomIn on, ZoomFace on.
    /// (With the panel open the avatar has the upper 45% of the screen.)
    glm::vec3 zoomOutPosition{0.0f, -0.12f, 8.4f};
    glm::vec3 zoomInPosition{0.0f, 0.65f, 4.8f};
    glm::vec3 zoomFacePosition{0.0f, 1.14f, 2.6f};
    /// The shoes tab: closer and lower, so the feet stand above the raised bottom panel.
    glm::vec3 zoomFeetPosition{0.0f, -0.45f, 7.6f};
    /// Frames a move takes at 30 frames a second.
    int moveFrames = 6;

    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
    void OnCloned(const CloneMap& map) override;

    /// Where the flags put the camera now.
    glm::vec3 TargetPosition() const;
    /// Whether a move is under way.
    bool moving() const { return _move.IsRunning(); }

private:
    bool _taken = false;
    glm::vec3 _savedPosition{0.0f};
    glm::quat _savedRotation{1.0f, 0.0f, 0.0f, 0.0f};
    float _savedFieldOfView = 30.0f;
    glm::vec3 _target{0.0f};
    bool _hasTarget = false;
    Coroutine _move;
};

}  // namespace velk
