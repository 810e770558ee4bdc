/*
 * Declares a purely static set of tween operations, in pairs of a starter, which takes the owning
 * component, and a coroutine task that does the work, plus one stepping task shared by two of the
 * moves. Starters wrap the raw transform pointer in a velk::Ref and move the callbacks into the
 * task, so both outlive the starter's own call. The moves differ in whether they read world or
 * local position and in what applies a step. Completion callbacks may be empty and are then
 * skipped. `cor` is shared by the starters, except that MoveToScope and RotateTo leave it alone.
 */
#pragma once
// Small time-based behaviours run as frame tasks on a component the caller names: delayed and
// repeated calls, fades, scalings, rotations and straight-line moves to a target. Each public
// operation starts its task form (the same name with a leading underscore) on `mono`; the task
// ends when it reaches its end condition or when `mono` goes away.
#include <functional>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Transform.h"
#include "velk/frame/Task.h"

namespace Util {

using DotAction = std::function<void()>;
using SpeedAction = std::function<float()>;
using WaitAction = std::function<bool()>;
using Action = std::function<void()>;

class TweenUtil {
public:
    /// Handle of the task most recently started by the operations that record it.
    static velk::Coroutine cor;

    // `dotAtion` first runs after one `interval` has passed, not at the start; `endAction` follows
    // once the counted time exceeds `duration`.
    static velk::Coroutine Dot(velk::Component* mono, float interval, float duration,
                               DotAction dotAtion, DotAction endAction = nullptr);
    static velk::Task _Dot(float interval, float duration, DotAction dotAtion, DotAction endAction);

    // `interval` has no effect here, and `duration` is measured by adding one fixed step per pass.
    static velk::Coroutine DotFixUpdate(velk::Component* mono, float interval, float duration,
                                        DotAction dotAtion, DotAction endAction = nullptr);
    static velk::Task _DotFixUpdate(float interval, float duration, DotAction dotAtion,
                                    DotAction endAction);

    // Goes on while `waitAction` returns true and gives up after `duration`; no callback reports
    // which of the two ended it.
    static void WaitNotNull(velk::Component* mono, float duration, WaitAction waitAction);
    static velk::Task _WaitNotNull(float duration, WaitAction waitAction);

    static velk::Coroutine DelayAction(velk::Component* mono, float duration, Action action);
    /// Task form of the delay.
    static velk::Task DelayAction(float duration, Action action);

    // Moves in world space along a direction fixed at the start, and leaves the object where the
    // overshoot was noticed, not exactly on `des`.
    static velk::Coroutine MoveTo(velk::Component* mono, velk::Transform* srcTran, glm::vec3 des,
                                  float speed, Action overAction = nullptr);
    static velk::Task _MoveTo(velk::Ref<velk::Transform> srcTran, glm::vec3 des, float speed,
                              Action overAction);

    // `dir` is 1 to raise alpha to `des` and -1 to lower it; it is also the sign of each step.
    static void AlphaTo(velk::Component* mono, int dir, velk::Transform* srcTran, float des,
                        float speed, Action action = nullptr);
    static velk::Task _AlphaTo(int dir, velk::Ref<velk::Transform> srcTran, float des, float speed,
                               Action action);

    // The returned handle is the only one handed out, since this start is not recorded in `cor`.
    static velk::Coroutine RotateTo(velk::Component* mono, velk::Transform* tran, glm::vec3 des,
                                    float speed, Action action = nullptr);
    static velk::Task _RotateTo(velk::Ref<velk::Transform> tran, glm::vec3 des, float speed,
                                Action action);

    static velk::Coroutine MoveToScope(velk::Component* mono, velk::Transform* tran, glm::vec3 des,
                                       float speed, Action action = nullptr);
    static velk::Task _MoveToScope(velk::Ref<velk::Transform> tran, glm::vec3 des, float speed,
                                   Action action);

    // `updateAction` runs before each scaling step, but not on the pass that finishes.
    static void ScaleTo(velk::Component* mono, int dir, velk::Transform* srcTran, float des,
                        float speed, Action action = nullptr, Action updateAction = nullptr);
    static velk::Task _ScaleTo(int dir, velk::Ref<velk::Transform> srcTran, float des, float speed,
                               Action action, Action updateAction);

    // When `isConstant` is false and `speedAction` is set, its result replaces `speed` on each
    // step.
    static velk::Coroutine MoveToByLocal(velk::Component* mono, velk::Transform* srcTran,
                                         glm::vec3 des, float speed, bool isConstant,
                                         Action action = nullptr,
                                         SpeedAction speedAction = nullptr);
    static velk::Task _MoveToByLocal(velk::Ref<velk::Transform> srcTran, glm::vec3 des, float speed,
                                     bool isConstant, Action action, SpeedAction speedAction);

    // Works in world space and aims at `des` anew on each step, unlike the local and character
    // moves.
    static velk::Coroutine MoveToByRigidbody(velk::Component* mono, velk::Transform* srcTran,
                                             glm::vec3 des, float speed, bool isConstant,
                                             Action action = nullptr,
                                             SpeedAction speedAction = nullptr);
    static velk::Task _MoveToByRigidbody(velk::Ref<velk::Transform> srcTran, glm::vec3 des,
                                         float speed, bool isConstant, Action action,
                                         SpeedAction speedAction);

    static velk::Coroutine MoveToByCharacter(velk::Component* mono, velk::Transform* srcTran,
                                             glm::vec3 des, float speed, bool isConstant,
                                             Action action = nullptr,
                                             SpeedAction speedAction = nullptr);
    static velk::Task _MoveToByCharacter(velk::Ref<velk::Transform> srcTran, glm::vec3 des,
                                         float speed, bool isConstant, Action action,
                                         SpeedAction speedAction);

    // `apply` has to change the local position, because the loop judges its progress by that
    // alone.
    static velk::Task _MoveLocalSteps(velk::Ref<velk::Transform> srcTran, glm::vec3 des,
                                      float speed, bool isConstant, Action action,
                                      SpeedAction speedAction,
                                      std::function<void(velk::Transform*, glm::vec3)> apply);

    // `speed` and `isConstant` are ignored: `perTime` sets the pace and `perAction` the distance.
    static velk::Coroutine MoveToByPer(velk::Component* mono, velk::Transform* srcTran,
                                       glm::vec3 des, float speed, bool isConstant, float perTime,
                                       Action action = nullptr, Action perAction = nullptr);
    static velk::Task _MoveToByPer(velk::Ref<velk::Transform> srcTran, glm::vec3 des, float speed,
                                   bool isConstant, float perTime, Action action, Action perAction);
};

}  // namespace Util
