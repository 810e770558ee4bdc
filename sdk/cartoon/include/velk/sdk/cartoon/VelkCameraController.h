#pragma once
// The camera controller: orbits and zooms the main camera around the avatar for the host's
// camera commands. Zoom 1 brings the camera to a quarter of its starting distance, -1 to 1.75
// times; rotation about the vertical axis is absolute.
#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/render/Camera.h"

namespace VelkSDK {

class VelkCameraController final : public velk::Cloneable<VelkCameraController> {
public:
    static constexpr float kZoomMod = 0.75f;

    /// The scene object the camera looks at.
    velk::Ref<velk::GameObject> targetPos;

    /// Takes the main camera's pose as the starting pose and aims at targetPos.
    void Start() override;
    /// Aims at `avatar` (its position); the starting offset is redefined from the start pose.
    void Init(velk::GameObject* avatar);
    void Zoom(float value);
    void Rotate(float degree);
    void Reset();

    float currentZoom() const { return _currentZoom; }
    float currentRot() const { return _currentRot; }
    velk::Camera* mainCamera() const { return _mainCam.get(); }

private:
    void Adjust();

    glm::vec3 _avatarPos{0.0f};
    glm::vec3 _forwardVec{0.0f};
    velk::Ref<velk::Camera> _mainCam;
    glm::vec3 _originalPos{0.0f};
    glm::vec3 _originalRot{0.0f};
    float _currentZoom = 0;
    float _currentRot = 0;
    float _zoomMod = kZoomMod;
    bool _started = false;
};

}  // namespace VelkSDK
