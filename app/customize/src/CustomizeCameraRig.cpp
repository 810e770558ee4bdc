/*
 * Turns three zoom flags on an Animator into a camera position and moves the main camera there.
 * OnEnable saves the camera's view and puts the camera at the target at once, Update starts a new
 * move when the target changes, and OnDisable stops the move and puts the saved view back.
 */
#include "velk/app/customize/CustomizeCameraRig.h"

#include "velk/anim/Animator.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/motion/TweenUtil.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

namespace {
constexpr float kFemaleLift = 0.08f;
}

void CustomizeCameraRig::OnCloned(const CloneMap& map) {
    animator = map.Map(animator);
    // The copy has not taken the camera, so its OnDisable must not write back a view it never
    // saved.
    _taken = false;
    _hasTarget = false;
    _move = Coroutine();
}

glm::vec3 CustomizeCameraRig::TargetPosition() const {
    const Animator* a = animator.get();
    const bool in = a && a->GetBool("ZoomIn");
    const bool face = a && a->GetBool("ZoomFace");
    const bool feet = a && a->GetBool("ZoomFeet");
    // Face wins over in, and in over feet: with ZoomIn and ZoomFace both set, zoomFacePosition is
    // used.
    glm::vec3 p = face   ? zoomFacePosition
                  : in   ? zoomInPosition
                  : feet ? zoomFeetPosition
                         : zoomOutPosition;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (avatar && avatar->GetGender() == VelkSDK::GenType::FEMALE) p.y += kFemaleLift;
    return p;
}

void CustomizeCameraRig::OnEnable() {
    Camera* camera = Camera::main();
    if (!camera) return;
    Transform* t = camera->transform();
    _savedPosition = t->position();
    _savedRotation = t->rotation();
    _savedFieldOfView = camera->fieldOfView;
    _taken = true;
    // The view opens with the camera already where its flags say: no sweep at the start.
    _target = TargetPosition();
    _hasTarget = true;
    t->set_position(_target);
    t->set_eulerAngles({0.0f, 180.0f, 0.0f});
}

void CustomizeCameraRig::OnDisable() {
    _move.Stop();
    _hasTarget = false;
    if (!_taken) return;
    _taken = false;
    if (Camera* camera = Camera::main()) {
        camera->transform()->set_position(_savedPosition);
        camera->transform()->set_rotation(_savedRotation);
        camera->fieldOfView = _savedFieldOfView;
    }
}

void CustomizeCameraRig::Update() {
    Camera* camera = Camera::main();
    if (!camera) return;
    const glm::vec3 target = TargetPosition();
    if (_hasTarget && target == _target) return;
    _target = target;
    _hasTarget = true;
    _move.Stop();
    Transform* t = camera->transform();
    const float distance = glm::distance(t->position(), target);
    if (distance <= 0.0f) return;
    // The speed is chosen so that the move lasts moveFrames at 30 a second over any distance: 15
    // frames and 2 units give 0.5 s and a speed of 4. The lower bound of 1 keeps the divisor above
    // zero.
    const float seconds = static_cast<float>(std::max(moveFrames, 1)) / 30.0f;
    _move = Util::TweenUtil::MoveToScope(this, t, target, distance / seconds);
}

}  // namespace velk
