/*
 * Turns and zooms the main camera about an avatar's position. Start records the camera's original
 * pose, and Init derives the avatar-to-camera offset from it. Zoom and Rotate store a value and
 * let Adjust rebuild the pose from that offset, so repeated calls do not add up.
 */
#include "velk/sdk/cartoon/VelkCameraController.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace VelkSDK {

namespace {
// A rotation whose forward (+Z) points along `direction` with +Y up, as Euler degrees.
glm::quat LookRotation(glm::vec3 direction) {
    const float len = glm::length(direction);
    // Also true for a NaN length; the identity rotation avoids dividing by zero.
    if (!(len > 1e-6f)) return glm::quat(1, 0, 0, 0);
    direction /= len;
    glm::vec3 up(0, 1, 0);
    // Near the vertical, the cross product with +Y would shrink towards zero and could not be
    // normalized.
    if (std::abs(glm::dot(direction, up)) > 0.9999f) up = glm::vec3(0, 0, 1);
    const glm::vec3 right = glm::normalize(glm::cross(up, direction));
    const glm::vec3 trueUp = glm::cross(direction, right);
    return glm::quat_cast(glm::mat3(right, trueUp, direction));
}
}  // namespace

void VelkCameraController::Start() {
    velk::Camera* cam = velk::Camera::main();
    _mainCam = cam;
    if (cam) {
        _originalPos = cam->transform()->position();
        _originalRot = cam->transform()->eulerAngles();
    }
    _started = true;
    Init(targetPos.get());
}

// Uses the recorded position, not the current one, so Start must have run. A null avatar means the
// world origin.
void VelkCameraController::Init(velk::GameObject* avatar) {
    _avatarPos = avatar ? avatar->transform()->position() : glm::vec3(0.0f);
    _forwardVec = _originalPos - _avatarPos;
}

void VelkCameraController::Zoom(float value) {
    if (!(value == value)) return;  // not a number: nothing sensible to zoom to
    _currentZoom = std::clamp(value, -1.0f, 1.0f);
    Adjust();
}

void VelkCameraController::Rotate(float degree) {
    if (!std::isfinite(degree)) return;
    _currentRot = degree;
    Adjust();
}

void VelkCameraController::Reset() {
    _currentZoom = 0;
    _currentRot = 0;
    if (velk::Camera* cam = _mainCam.get()) {
        cam->transform()->set_position(_originalPos);
        cam->transform()->set_eulerAngles(_originalRot);
    }
}

void VelkCameraController::Adjust() {
    velk::Camera* cam = _mainCam.get();
    if (!cam) return;
    // With _zoomMod at 0.4, zoom 0.5 leaves 80% of the offset and zoom -0.5 gives 120%.
    glm::vec3 offset = _forwardVec - (_currentZoom * _forwardVec) * _zoomMod;
    const glm::quat turn = glm::angleAxis(glm::radians(_currentRot), glm::vec3(0, 1, 0));
    offset = turn * offset;
    cam->transform()->set_position(_avatarPos + offset);
    cam->transform()->set_rotation(LookRotation(-offset));
}

}  // namespace VelkSDK
