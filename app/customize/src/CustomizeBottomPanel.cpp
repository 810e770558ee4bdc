/*
 * Slides a panel between two heights to follow the animator's Expand flag. Update polls the flag
 * and starts a tween when it differs from the last applied state, while OnEnable jumps straight to
 * the right height. The last state is kept in _expanded and _placed, so a steady flag starts
 * nothing.
 */
#include "velk/app/customize/CustomizeBottomPanel.h"

#include <algorithm>
#include <memory>

#include "velk/anim/Animator.h"
#include "velk/app/motion/TweenUtil.h"
#include "velk/ui/RectTransform.h"

namespace velk {

void CustomizeBottomPanel::OnCloned(const CloneMap& map) {
    animator = map.Map(animator);
    panel = map.Map(panel);
    // Makes the next Update apply the flag even if it equals _expanded.
    _placed = false;
    _move = Coroutine();
}

bool CustomizeBottomPanel::Flag() const {
    const Animator* a = animator.get();
    return a && a->GetBool("Expand");
}

void CustomizeBottomPanel::Place(float y) {
    if (RectTransform* rt = panel.get()) rt->anchoredPosition.y = y;
}

void CustomizeBottomPanel::OnEnable() {
    // Shown where the flag says, without a slide.
    _move.Stop();
    _expanded = Flag();
    Place(_expanded ? expandedY : collapsedY);
    _placed = true;
}

void CustomizeBottomPanel::Update() {
    const bool want = Flag();
    if (_placed && want == _expanded) return;
    _expanded = want;
    _placed = true;
    _move.Stop();
    RectTransform* rt = panel.get();
    if (!rt) return;
    // Starting from the present height lets a reversed flag turn a half-done slide around without
    // a jump.
    const float from = rt->anchoredPosition.y;
    const float to = want ? expandedY : collapsedY;
    const int steps = std::max(moveFrames, 1);
    const float interval = 1.0f / 30.0f;
    auto count = std::make_shared<int>(0);
    Ref<CustomizeBottomPanel> self(this);
    // One step a frame, easing out: most of the way early, the last pixels slowly.
    _move = Util::TweenUtil::Dot(
        this, interval, interval * static_cast<float>(steps),
        [self, count, from, to, steps] {
            CustomizeBottomPanel* me = self.get();
            if (!me) return;
            const float t =
                std::min(static_cast<float>(++*count) / static_cast<float>(steps), 1.0f);
            // With 10 steps, step 5 gives t = 0.5 and eased = 0.75.
            const float eased = 1.0f - (1.0f - t) * (1.0f - t);
            me->Place(from + (to - from) * eased);
        },
        [self, to] {
            // Lands exactly on the target, however many steps ran.
            if (CustomizeBottomPanel* me = self.get()) me->Place(to);
        });
}

}  // namespace velk
