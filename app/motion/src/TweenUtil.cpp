/*
 * Runs the tweens as coroutine loops: a public starter builds the task, Start hands it to the
 * component, and the task then alternates between one pass of work and a wait. The transform tasks
 * fetch their pointer from the Ref on each pass and end without calling back once it is null.
 * MoveTo and the local, rigid body, character and per-step moves finish by the overshoot test and
 * leave the object where it is; MoveToScope, RotateTo, AlphaTo and ScaleTo finish by nearness or a
 * limit and set the exact target value. Where a speed is used, it is multiplied by Time::deltaTime
 * and so means units per second.
 */
#include "velk/app/motion/TweenUtil.h"

#include "velk/core/BasicComponents.h"
#include "velk/core/GameObject.h"
#include "velk/core/Time.h"
#include "velk/log/Log.h"

namespace Util {

using velk::EndOfFrame;
using velk::NextFixedStep;
using velk::Ref;
using velk::Task;
using velk::Time;
using velk::Transform;
using velk::WaitSeconds;

// Each recorded start overwrites this, and nothing here clears it when a task ends, so it may
// refer to a finished task.
velk::Coroutine TweenUtil::cor;

namespace {

glm::vec3 UnitTowards(const glm::vec3& from, const glm::vec3& to) {
    glm::vec3 d = to - from;
    float len = glm::length(d);
    // Equal points give a zero vector; dividing by the zero length would put NaN into the
    // position.
    return len > 0.0f ? d / len : glm::vec3(0.0f);
}

// The overshoot test shared by the moves: true once the object is farther from the target
// than it was in the step before (it has passed it). Otherwise remembers the position.
bool Overshot(const glm::vec3& current, const glm::vec3& des, glm::vec3& prePos) {
    // With the target at 10 and steps of 3 from 0, the positions 0, 3, 6, 9 and 12 lie 10, 7, 4, 1
    // and 2 away, so the test turns true at 12. An equal distance does not count as overshot.
    if (glm::distance(current, des) > glm::distance(prePos, des)) return true;
    prePos = current;
    return false;
}

// Stands in for the position before the first step and must be farther from the target than the
// real start is. For a target at the origin it lies about 14142 units away; a start beyond that
// would count as overshot on the first pass.
const glm::vec3 kPrePosStart(10000.0f, 10000.0f, 0.0f);

// `record` decides whether the handle also replaces TweenUtil::cor; the caller gets it back either
// way.
velk::Coroutine Start(velk::Component* mono, Task task, bool record) {
    auto c = velk::StartCoroutine(mono, std::move(task));
    if (record) TweenUtil::cor = c;
    return c;
}

}  // namespace

// Repeated calls.

Task TweenUtil::_Dot(float interval, float duration, DotAction dotAtion, DotAction endAction) {
    float time = 0;
    int count = 0;
    while (true) {
        // The strict comparison skips the pass at time 0. With interval 1 and duration 3, the
        // passes at 1, 2, 3 and 4 each call the action, and the one at 4 then also exceeds the
        // duration and ends the task.
        if (time > interval * static_cast<float>(count)) {
            if (dotAtion) dotAtion();
            ++count;
        }
        if (time > duration) {
            if (endAction) endAction();
            co_return;
        }
        // Time advances by the nominal interval, not by measured time, so late wake-ups do not
        // change the number of calls. `interval` must be above zero for the loop to progress.
        time += interval;
        co_await WaitSeconds{interval};
    }
}

velk::Coroutine TweenUtil::Dot(velk::Component* mono, float interval, float duration,
                               DotAction dotAtion, DotAction endAction) {
    return Start(mono, _Dot(interval, duration, std::move(dotAtion), std::move(endAction)), true);
}

Task TweenUtil::_DotFixUpdate(float interval, float duration, DotAction dotAtion,
                              DotAction endAction) {
    (void)interval;  // the fixed step sets the pace
    float time = 0;
    while (true) {
        // The action comes before the end check, so it runs on the last pass too. With a fixed
        // step of 0.02 and duration 0.05, the passes at 0, 0.02, 0.04 and 0.06 make four calls.
        if (dotAtion) dotAtion();
        if (time > duration) {
            if (endAction) endAction();
            co_return;
        }
        time += Time::fixedDeltaTime();
        co_await EndOfFrame{};
    }
}

velk::Coroutine TweenUtil::DotFixUpdate(velk::Component* mono, float interval, float duration,
                                        DotAction dotAtion, DotAction endAction) {
    return Start(mono, _DotFixUpdate(interval, duration, std::move(dotAtion), std::move(endAction)),
                 true);
}

Task TweenUtil::_WaitNotNull(float duration, WaitAction waitAction) {
    float time = 0;
    while (true) {
        // An empty callback ends the wait at once, just like one that returns false. The condition
        // is asked before the timeout, so it is evaluated on the last pass as well.
        if (!waitAction || !waitAction()) co_return;
        if (time > duration) co_return;
        time += Time::deltaTime();
        co_await EndOfFrame{};
    }
}

void TweenUtil::WaitNotNull(velk::Component* mono, float duration, WaitAction waitAction) {
    Start(mono, _WaitNotNull(duration, std::move(waitAction)), true);
}

Task TweenUtil::DelayAction(float duration, Action action) {
    float time = 0;
    while (true) {
        // Strictly greater, so a duration of 0 still waits at least one frame; only a negative one
        // fires on the first pass.
        if (time > duration) {
            if (action) action();
            co_return;
        }
        time += Time::deltaTime();
        co_await EndOfFrame{};
    }
}

velk::Coroutine TweenUtil::DelayAction(velk::Component* mono, float duration, Action action) {
    // The two-argument call picks the task overload, not this function again.
    return Start(mono, DelayAction(duration, std::move(action)), true);
}

// Moves.

Task TweenUtil::_MoveTo(Ref<Transform> srcTran, glm::vec3 des, float speed, Action overAction) {
    if (!srcTran) co_return;
    // Fixed once: the object keeps to this line even if something else pushes it aside, which is
    // why passing the target is detected by growing distance.
    const glm::vec3 dir = UnitTowards(srcTran->position(), des);
    glm::vec3 prePos = kPrePosStart;
    // The object may go away during the wait, so no pointer is kept across co_await.
    while (Transform* t = srcTran.get()) {
        if (Overshot(t->position(), des, prePos)) {
            if (overAction) overAction();
            co_return;
        }
        t->set_position(t->position() + dir * speed * Time::deltaTime());
        co_await NextFixedStep{};
    }
}

velk::Coroutine TweenUtil::MoveTo(velk::Component* mono, Transform* srcTran, glm::vec3 des,
                                  float speed, Action overAction) {
    return Start(mono, _MoveTo(Ref<Transform>(srcTran), des, speed, std::move(overAction)), true);
}

// Steps the local position towards `des` every frame until it arrives (or overshoots);
// `apply` moves the object by one step.
Task TweenUtil::_MoveLocalSteps(Ref<Transform> srcTran, glm::vec3 des, float speed, bool isConstant,
                                Action action, SpeedAction speedAction,
                                std::function<void(Transform*, glm::vec3)> apply) {
    // The direction below needs a live transform; a null one ends the task without calling
    // `action`.
    if (!srcTran) co_return;
    const glm::vec3 dir = UnitTowards(srcTran->localPosition(), des);
    glm::vec3 prePos = kPrePosStart;
    while (Transform* t = srcTran.get()) {
        if (Overshot(t->localPosition(), des, prePos)) {
            if (action) action();
            co_return;
        }
        // The new speed overwrites the task's own copy; without a `speedAction` the starting speed
        // stays in force.
        if (!isConstant && speedAction) speed = speedAction();
        apply(t, dir * speed * Time::deltaTime());
        co_await EndOfFrame{};
    }
}

Task TweenUtil::_MoveToByLocal(Ref<Transform> srcTran, glm::vec3 des, float speed, bool isConstant,
                               Action action, SpeedAction speedAction) {
    // Not a coroutine itself: it returns the shared task. That task takes its parameters by value,
    // so they are kept in its own frame after this function returns.
    return _MoveLocalSteps(
        std::move(srcTran), des, speed, isConstant, std::move(action), std::move(speedAction),
        [](Transform* t, glm::vec3 step) { t->set_localPosition(t->localPosition() + step); });
}

velk::Coroutine TweenUtil::MoveToByLocal(velk::Component* mono, Transform* srcTran, glm::vec3 des,
                                         float speed, bool isConstant, Action action,
                                         SpeedAction speedAction) {
    return Start(mono,
                 _MoveToByLocal(Ref<Transform>(srcTran), des, speed, isConstant, std::move(action),
                                std::move(speedAction)),
                 true);
}

Task TweenUtil::_MoveToByCharacter(Ref<Transform> srcTran, glm::vec3 des, float speed,
                                   bool isConstant, Action action, SpeedAction speedAction) {
    return _MoveLocalSteps(
        std::move(srcTran), des, speed, isConstant, std::move(action), std::move(speedAction),
        [](Transform* t, glm::vec3 step) {
            // Looked up on each step, so adding or removing the controller during the move takes
            // effect at the next step.
            if (auto* cc = t->gameObject()->GetComponent<velk::CharacterController>())
                cc->Move(step);
            else
                t->set_localPosition(t->localPosition() + step);
        });
}

velk::Coroutine TweenUtil::MoveToByCharacter(velk::Component* mono, Transform* srcTran,
                                             glm::vec3 des, float speed, bool isConstant,
                                             Action action, SpeedAction speedAction) {
    return Start(mono,
                 _MoveToByCharacter(Ref<Transform>(srcTran), des, speed, isConstant,
                                    std::move(action), std::move(speedAction)),
                 true);
}

Task TweenUtil::_MoveToByRigidbody(Ref<Transform> srcTran, glm::vec3 des, float speed,
                                   bool isConstant, Action action, SpeedAction speedAction) {
    glm::vec3 prePos = kPrePosStart;
    // No separate null check is needed before the loop, since the direction is worked out inside
    // it.
    while (Transform* t = srcTran.get()) {
        const glm::vec3 pos = t->position();
        if (Overshot(pos, des, prePos)) {
            if (action) action();
            co_return;
        }
        if (!isConstant && speedAction) speed = speedAction();
        // Aiming from the current position corrects for pushes off the line. It also turns the
        // object back after passing the target, so the overshoot test has to come before the step.
        const glm::vec3 next = pos + UnitTowards(pos, des) * speed * Time::deltaTime();
        if (auto* body = t->gameObject()->GetComponent<velk::Rigidbody>())
            body->MovePosition(next);
        else
            t->set_position(next);
        // Waits for as long as the last frame took, so the wait is roughly one frame.
        co_await WaitSeconds{Time::deltaTime()};
    }
}

velk::Coroutine TweenUtil::MoveToByRigidbody(velk::Component* mono, Transform* srcTran,
                                             glm::vec3 des, float speed, bool isConstant,
                                             Action action, SpeedAction speedAction) {
    return Start(mono,
                 _MoveToByRigidbody(Ref<Transform>(srcTran), des, speed, isConstant,
                                    std::move(action), std::move(speedAction)),
                 true);
}

// The task paces the caller's own moves: perAction moves the object, the task only watches for
// the object passing the target.
Task TweenUtil::_MoveToByPer(Ref<Transform> srcTran, glm::vec3 des, float speed, bool isConstant,
                             float perTime, Action action, Action perAction) {
    (void)speed;
    (void)isConstant;
    glm::vec3 prePos = kPrePosStart;
    while (Transform* t = srcTran.get()) {
        // Checked before `perAction`, so each check sees the result of the previous call. The
        // position compared is the local one, so `des` must be given in the parent's space.
        if (Overshot(t->localPosition(), des, prePos)) {
            if (action) action();
            co_return;
        }
        if (perAction) perAction();
        co_await WaitSeconds{perTime};
    }
}

velk::Coroutine TweenUtil::MoveToByPer(velk::Component* mono, Transform* srcTran, glm::vec3 des,
                                       float speed, bool isConstant, float perTime, Action action,
                                       Action perAction) {
    return Start(mono,
                 _MoveToByPer(Ref<Transform>(srcTran), des, speed, isConstant, perTime,
                              std::move(action), std::move(perAction)),
                 true);
}

// Arrives when the remaining distance is within this frame's step (so a fast move cannot skip
// past the target) and puts the object exactly on it. Steps go along world axes, the space the
// direction is measured in.
Task TweenUtil::_MoveToScope(Ref<Transform> tran, glm::vec3 des, float speed, Action action) {
    if (!tran) co_return;
    const glm::vec3 dir = UnitTowards(tran->position(), des);
    while (Transform* t = tran.get()) {
        const float remaining = glm::distance(t->position(), des);
        const float step = speed * Time::deltaTime();
        // `dir` has length 1 or 0, so this is 1 / (60 * speed) for a real move. At 60 frames per
        // second it exceeds the step only below speed 1: speed 0.5 gives 0.033 against a step of
        // 0.008, while speed 2 gives 0.008 against 0.033. The test for zero avoids a division by
        // zero.
        const float threshold = speed != 0.0f ? glm::length(dir) / (speed * 60.0f) : 0.0f;
        // A zero `dir` means the object started on the target; it finishes on the first pass and
        // still calls `action`.
        if (remaining < threshold || remaining <= step || dir == glm::vec3(0.0f)) {
            t->set_position(des);
            if (action) action();
            co_return;
        }
        t->Translate(dir * step, /*selfSpace=*/false);
        co_await EndOfFrame{};
    }
}

velk::Coroutine TweenUtil::MoveToScope(velk::Component* mono, Transform* tran, glm::vec3 des,
                                       float speed, Action action) {
    return Start(mono, _MoveToScope(Ref<Transform>(tran), des, speed, std::move(action)), false);
}

Task TweenUtil::_RotateTo(Ref<Transform> tran, glm::vec3 des, float speed, Action action) {
    if (!tran) co_return;
    // Euler angles are treated as a plain vector, so 350 and -10 are 360 apart, not equal. `des`
    // should use the same range that localEulerAngles reports.
    const glm::vec3 dir = UnitTowards(tran->localEulerAngles(), des);
    while (Transform* t = tran.get()) {
        // The tolerance covers the three axes together: being off by 5 on each gives 8.7 and
        // counts as arrived, while 6 on each gives 10.4 and does not. The remainder is closed in
        // one jump by the assignment below.
        if (glm::distance(t->localEulerAngles(), des) < 10.0f) {
            t->set_localEulerAngles(des);
            if (action) action();
            co_return;
        }
        t->Rotate(dir * speed * Time::deltaTime(), /*selfSpace=*/true);
        co_await EndOfFrame{};
    }
}

velk::Coroutine TweenUtil::RotateTo(velk::Component* mono, Transform* tran, glm::vec3 des,
                                    float speed, Action action) {
    return Start(mono, _RotateTo(Ref<Transform>(tran), des, speed, std::move(action)), false);
}

// Fades and scalings.

Task TweenUtil::_AlphaTo(int dir, Ref<Transform> srcTran, float des, float speed, Action action) {
    while (Transform* t = srcTran.get()) {
        auto* group = t->gameObject()->GetComponent<velk::CanvasGroup>();
        // Looked up on each pass, so the fade also stops here if the group is removed midway;
        // `action` is not called then.
        if (!group) {
            velk::log::Warning("AlphaTo: " + t->gameObject()->name() + " has no UI group");
            co_return;
        }
        // Any `dir` other than 1 is tested as a falling fade. A value already beyond the target is
        // set to it on the first pass: rising to 0.5 from 0.8 drops straight to 0.5.
        if ((dir == 1 && group->alpha >= des) || (dir != 1 && group->alpha <= des)) {
            group->alpha = des;
            if (action) action();
            co_return;
        }
        // `dir` is a factor as well as a sign, so it should be 1 or -1. Falling from 1 to 0 at
        // speed 2 takes about half a second.
        group->alpha += static_cast<float>(dir) * speed * Time::deltaTime();
        co_await EndOfFrame{};
    }
}

void TweenUtil::AlphaTo(velk::Component* mono, int dir, Transform* srcTran, float des, float speed,
                        Action action) {
    Start(mono, _AlphaTo(dir, Ref<Transform>(srcTran), des, speed, std::move(action)), true);
}

Task TweenUtil::_ScaleTo(int dir, Ref<Transform> srcTran, float des, float speed, Action action,
                         Action updateAction) {
    while (Transform* t = srcTran.get()) {
        // Only x decides when the scaling is done; y and z just follow.
        const float x = t->localScale().x;
        if ((dir == 1 && x >= des) || (dir != 1 && x <= des)) {
            // All three axes end at `des`, so uneven proportions are lost: (1, 2, 1) scaled up to
            // 2 grows to about (2, 3, 2) and then becomes (2, 2, 2).
            t->set_localScale(glm::vec3(des));
            if (action) action();
            co_return;
        }
        // Runs before the scale changes, so it sees the size left by the previous step.
        if (updateAction) updateAction();
        const float d = static_cast<float>(dir) * speed * Time::deltaTime();
        // The same amount is added to each axis, which keeps their differences but not their
        // ratios.
        t->set_localScale(t->localScale() + glm::vec3(d));
        co_await EndOfFrame{};
    }
}

void TweenUtil::ScaleTo(velk::Component* mono, int dir, Transform* srcTran, float des, float speed,
                        Action action, Action updateAction) {
    Start(mono,
          _ScaleTo(dir, Ref<Transform>(srcTran), des, speed, std::move(action),
                   std::move(updateAction)),
          true);
}

}  // namespace Util
