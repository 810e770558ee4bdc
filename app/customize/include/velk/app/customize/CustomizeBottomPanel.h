#pragma once
// The bottom panel of the customisation view: the animation flag "Expand" of its Animator
// slides it up from behind the step bar, and back down, over a few frames through the tween
// helpers. Main thread.
#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class Animator;
class RectTransform;

class CustomizeBottomPanel final : public Cloneable<CustomizeBottomPanel> {
public:
    Ref<Animator> animator;
    Ref<RectTransform> panel;
    /// The panel's anchored y when collapsed and when expanded.
    float collapsedY = -560.0f;
    float expandedY = 0.0f;
    int moveFrames = 6;

    void OnEnable() override;
    void Update() override;
    void OnCloned(const CloneMap& map) override;

    bool expanded() const { return _expanded; }
    bool moving() const { return _move.IsRunning(); }

private:
    bool Flag() const;
    void Place(float y);
    bool _expanded = false;
    bool _placed = false;
    Coroutine _move;
};

}  // namespace velk
