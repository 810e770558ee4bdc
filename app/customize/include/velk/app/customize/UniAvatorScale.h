#pragma once
// The touch area over the avatar in the customisation view: one finger turns the avatar about
// its vertical axis, two fingers zoom the main camera (field of view 26 to 56 degrees, while
// zooming is enabled), and a tap raises UpdateAction. The gesture runs as a task in steps of
// `frequency` seconds while a pointer is held. Main thread.
#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/frame/Task.h"
#include "velk/ui/EventHandlers.h"

namespace velk {

class Image;

class UniAvatorScale final : public Cloneable<UniAvatorScale>,
                             public IPointerDownHandler,
                             public IPointerUpHandler,
                             public IPointerClickHandler {
public:
    static constexpr float kDefaultFieldOfView = 30.0f;
    static constexpr float kMinFieldOfView = 26.0f;
    static constexpr float kMaxFieldOfView = 56.0f;
    static constexpr float kZoomStep = 0.3f;
    /// A release closer than this to the press is a tap.
    static constexpr float kTapSlopPixels = 6.0f;

    float angle = 0.0f;
    float frequency = 1.0f / 30.0f;
    glm::vec2 nTouchPos1{0.0f}, nTouchPos2{0.0f};
    glm::vec2 oTouchPos1{0.0f}, oTouchPos2{0.0f};
    bool enableScale = false;
    float rotateSpeed = 200.0f;
    float speed = 0.0f;
    float y = 0.0f;
    bool isRotate = false;
    Ref<Image> image;
    Delegate<void()> UpdateAction;
    glm::vec2 v{0.0f};

    void Start() override;
    void OnCloned(const CloneMap& map) override;
    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnPointerClick(PointerEventData& eventData) override;

    /// The main camera back to a field of view of 30 degrees.
    void SetDefaultView();
    void EnableTouch(bool iss) { enableScale = iss; }
    /// Whether the fingers' distance did not shrink from the old pair to the new one.
    static bool IsEnLarge(glm::vec2 oP1, glm::vec2 oP2, glm::vec2 nP1, glm::vec2 nP2);

private:
    static Task Gesture(Ref<UniAvatorScale> self);
    void Step();
    Coroutine _gesture;
};

/// Turns the avatar with a held finger, or the mouse when there is no touch. Main thread.
class UniAvatarRotator final : public Cloneable<UniAvatarRotator>,
                               public IPointerDownHandler,
                               public IPointerUpHandler {
public:
    bool isRotate = false;
    float rotateSpeed = 3000.0f;
    Ref<Image> image;
    float angle = 0.0f;
    float frequency = 1.0f / 30.0f;

    void Start() override;
    void OnCloned(const CloneMap& map) override;
    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;

private:
    static Task Turn(Ref<UniAvatarRotator> self);
};

/// A downward swipe on the bottom panel (more than `SlidingDistance` pixels further down than
/// sideways) raises UpdateAction once, until Reset arms it again. Main thread.
// The event system hands a drag to the nearest object with a drag handler, so the gesture has
// one (it does nothing): without it begin and end of a drag never reach it.
class UniUpAndDown final : public Cloneable<UniUpAndDown>,
                           public IBeginDragHandler,
                           public IDragHandler,
                           public IEndDragHandler {
public:
    enum class sliderVector : int { nullVector = 0, down = 1 };

    Delegate<void()> UpdateAction;
    glm::vec2 touchFirst{0.0f}, touchSecond{0.0f};
    sliderVector currentVector = sliderVector::nullVector;
    float timer = 0.0f;
    float offsetTime = 0.1f;
    float SlidingDistance = 80.0f;
    bool isDragBegin = false;

    void OnCloned(const CloneMap& map) override;
    void OnBeginDrag(PointerEventData& eventData) override;
    void OnDrag(PointerEventData&) override {}
    void OnEndDrag(PointerEventData& eventData) override;
    void Reset() { currentVector = sliderVector::nullVector; }
};

}  // namespace velk
