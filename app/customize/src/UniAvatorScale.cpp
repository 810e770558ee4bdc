/*
 * Turns presses, pinches and drags into avatar rotation, camera zoom, a tap signal and a swipe
 * signal. A press sets isRotate and starts a task that samples Input about thirty times a second;
 * a release clears the flag, and the task ends at its next wake-up. One finger turns the current
 * customize avatar, two change the main camera's field of view. The swipe detector works from drag
 * events alone and latches its result in currentVector.
 */
#include "velk/app/customize/UniAvatorScale.h"

#include <algorithm>

#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/input/Input.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Image.h"
#include "velk/ui/PointerEventData.h"

namespace velk {

namespace {
void TurnAvatar(float degrees) {
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        avatar->transform()->Rotate({0.0f, degrees, 0.0f});
}
}  // namespace

void UniAvatorScale::Start() {
    image = gameObject()->GetComponent<Image>();
    frequency = 1.0f / 30.0f;
}

// Listeners and gesture state start afresh, so a copy made in mid-press neither counts as pressed
// nor fires the source's UpdateAction.
void UniAvatorScale::OnCloned(const CloneMap& map) {
    image = map.Map(image);
    UpdateAction = {};
    isRotate = false;
    _gesture = Coroutine();
}

void UniAvatorScale::OnPointerDown(PointerEventData& eventData) {
    v = eventData.position;
    isRotate = true;
    // One gesture task for all fingers: two tasks side by side would each take the other's
    // finger positions as the previous step's, and closing fingers would never zoom out.
    if (!_gesture.IsRunning()) _gesture = StartCoroutine(this, Gesture(Ref<UniAvatorScale>(this)));
}

void UniAvatorScale::OnPointerUp(PointerEventData&) {
    isRotate = false;
}

// Measures from the press position saved in OnPointerDown, so a click that ends a long rotation is
// not taken for a tap.
void UniAvatorScale::OnPointerClick(PointerEventData& eventData) {
    if (glm::distance(eventData.position, v) < kTapSlopPixels) UpdateAction.Invoke();
}

void UniAvatorScale::SetDefaultView() {
    if (Camera* camera = Camera::main()) camera->fieldOfView = kDefaultFieldOfView;
}

bool UniAvatorScale::IsEnLarge(glm::vec2 oP1, glm::vec2 oP2, glm::vec2 nP1, glm::vec2 nP2) {
    return glm::distance(nP1, nP2) >= glm::distance(oP1, oP2);
}

// Resolves the Ref again after each wait, because the component may be destroyed while the task
// sleeps.
Task UniAvatorScale::Gesture(Ref<UniAvatorScale> self) {
    while (UniAvatorScale* me = self.get()) {
        if (!me->isRotate) co_return;
        if (Input::touchCount() > 0) me->Step();
        co_await WaitSeconds{me->frequency};
    }
}

void UniAvatorScale::Step() {
    const int touches = Input::touchCount();
    if (touches >= 2) {
        if (!enableScale) return;
        const Touch a = Input::GetTouch(0);
        const Touch b = Input::GetTouch(1);
        // While both fingers rest, the stored positions stay put, so the next comparison covers
        // the whole movement since the last zoom step.
        if (a.phase != TouchPhase::Moved && b.phase != TouchPhase::Moved) return;
        nTouchPos1 = a.position;
        nTouchPos2 = b.position;
        const bool spread = IsEnLarge(oTouchPos1, oTouchPos2, nTouchPos1, nTouchPos2);
        oTouchPos1 = nTouchPos1;
        oTouchPos2 = nTouchPos2;
        if (Camera* camera = Camera::main())
            camera->fieldOfView =
                std::clamp(camera->fieldOfView + (spread ? -kZoomStep : kZoomStep), kMinFieldOfView,
                           kMaxFieldOfView);
        return;
    }
    // Index 0 exists here because Gesture calls Step only while at least one finger is down.
    const Touch t = Input::GetTouch(0);
    if (touches != 1 || t.phase != TouchPhase::Moved) return;
    y = t.deltaPosition.x;
    speed = rotateSpeed * 0.125f;
    // With rotateSpeed 10 and a finger moving 24 pixels, speed is 1.25 and the angle 24 * 1.25 /
    // 30 = 1 degree, applied negated.
    angle = y * speed * frequency;
    TurnAvatar(-angle);
}

void UniAvatarRotator::Start() {
    image = gameObject()->GetComponent<Image>();
    frequency = 1.0f / 30.0f;
}

void UniAvatarRotator::OnCloned(const CloneMap& map) {
    image = map.Map(image);
    isRotate = false;
}

void UniAvatarRotator::OnPointerDown(PointerEventData&) {
    isRotate = true;
    StartCoroutine(this, Turn(Ref<UniAvatarRotator>(this)));
}

void UniAvatarRotator::OnPointerUp(PointerEventData&) {
    isRotate = false;
}

Task UniAvatarRotator::Turn(Ref<UniAvatarRotator> self) {
    while (UniAvatarRotator* me = self.get()) {
        if (!me->isRotate) co_return;
        float a = 0.0f;
        // A resting finger skips the turn, whereas without touches the mouse axis is used on every
        // pass.
        bool turn = true;
        if (Input::touchCount() == 0) {
            a = Input::GetAxis("Mouse X") * me->rotateSpeed;
        } else {
            const Touch t = Input::GetTouch(0);
            if (t.phase == TouchPhase::Moved)
                a = t.deltaPosition.x * me->rotateSpeed * 0.125f;
            else
                turn = false;
        }
        if (turn && CurrentCustomizeAvatar()) {
            me->angle = a * me->frequency;
            TurnAvatar(-me->angle);
        }
        co_await WaitSeconds{me->frequency};
    }
}

void UniUpAndDown::OnCloned(const CloneMap&) {
    UpdateAction = {};
    currentVector = sliderVector::nullVector;
    isDragBegin = false;
}

void UniUpAndDown::OnBeginDrag(PointerEventData& eventData) {
    if (Input::touchCount() != 1 || currentVector != sliderVector::nullVector) return;
    isDragBegin = true;
    // Where the finger went down: a drag begins only once it has moved a few pixels, and those
    // belong to the swipe.
    touchFirst = eventData.pressPosition;
}

void UniUpAndDown::OnEndDrag(PointerEventData& eventData) {
    if (isDragBegin && currentVector == sliderVector::nullVector) {
        touchSecond = eventData.position;
        const glm::vec2 d = touchSecond - touchFirst;
        // Both tests together accept only mostly downward swipes. With a SlidingDistance of 50, a
        // move of (10, -100) passes, since 10 > -50 and -100 < -60; the diagonal (100, -100)
        // fails, since -100 is not below -150.
        if (d.x > d.y + SlidingDistance && d.y < -d.x - SlidingDistance) {
            currentVector = sliderVector::down;
            UpdateAction.Invoke();
        }
        touchFirst = touchSecond;
    }
    isDragBegin = false;
}

}  // namespace velk
