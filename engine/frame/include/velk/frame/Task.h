#pragma once
// Frame tasks: C++20 coroutines resumed by the frame loop. A task is started on an owning
// component (it ends when that component is destroyed or its object deactivated) or without an
// owner, and can be stopped through its handle. Inside a task:
//   co_await WaitSeconds(0.5f);   // resumes in the first later frame at least 0.5 s of frame time
//   on co_await NextFrame();         // resumes after Update of the next frame co_await
//   EndOfFrame();        // resumes at the end of this frame (next frame's end when already there)
//   co_await NextFixedStep();     // resumes after the next fixed step
//   co_await WaitUntil(pred);     // resumes in the first later frame in which pred() is true
//   co_await OtherTask();         // runs a nested task to completion
//   co_await someCoroutine;       // waits for a task started elsewhere to end
// A wait always ends the current step; nothing resumes within the step that suspended.
// g++ 12 miscompiles `co_await WaitUntil{[..]{..}}` (a temporary holding a lambda) in some
// scopes; build the awaitable as a named variable first: `WaitUntil w{pred}; co_await w;`.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "velk/core/Component.h"

namespace velk {

namespace detail {
struct TaskRecord;
}

class Task {
public:
    struct promise_type {
        detail::TaskRecord* record = nullptr;
        std::coroutine_handle<> continuation;  // the task awaiting this one, if nested
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : _h(h) {}
    Task(Task&& o) noexcept : _h(std::exchange(o._h, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            Destroy();
            _h = std::exchange(o._h, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Destroy(); }

    bool valid() const { return static_cast<bool>(_h); }
    Handle handle() const { return _h; }

    // Awaiting a task runs it nested inside the awaiting one.
    bool await_ready() const noexcept { return !_h || _h.done(); }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept;
    void await_resume() const noexcept {}

private:
    void Destroy() {
        if (_h) _h.destroy();
        _h = {};
    }
    Handle _h;
};

/// Handle of a started task.
class Coroutine {
public:
    Coroutine() = default;
    explicit Coroutine(std::weak_ptr<detail::TaskRecord> r) : _r(std::move(r)) {}
    /// True while the task has neither finished nor been stopped.
    bool IsRunning() const;
    /// Ends the task without running anything further of it. Safe from inside the task.
    void Stop();
    explicit operator bool() const { return IsRunning(); }

    bool await_ready() const noexcept { return !IsRunning(); }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}

private:
    std::weak_ptr<detail::TaskRecord> _r;
};

/// Starts `task` on `owner` (null: no owner). The task runs at once up to its first wait.
Coroutine StartCoroutine(Component* owner, Task task);
void StopCoroutine(Coroutine& coroutine);
/// Stops every task started on `owner`.
void StopAllCoroutines(Component* owner);
/// Runs `action` after `seconds` of frame time, unless `owner` goes away first.
Coroutine Invoke(Component* owner, float seconds, std::function<void()> action);

// Awaitables.
struct WaitSeconds {
    float seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
struct NextFixedStep {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
struct WaitUntil {
    std::function<bool()> predicate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
inline WaitUntil WaitWhile(std::function<bool()> p) {
    return WaitUntil{[p = std::move(p)] { return !p(); }};
}
/// Waits for an asynchronous operation: any object with `bool isDone() const`.
template <class Op>
WaitUntil WaitFor(std::shared_ptr<Op> op) {
    return WaitUntil{[op = std::move(op)] { return !op || op->isDone(); }};
}

/// The scheduler, driven by the frame loop.
class TaskScheduler {
public:
    enum class Phase { Idle, Fixed, Update, Late, EndOfFrame };
    static Phase phase();
    static void SetPhase(Phase p);
    /// After each fixed step.
    static void ResumeFixed();
    /// After Update: frame, seconds, predicate and task waits.
    static void ResumeUpdate();
    /// At the end of the frame.
    static void ResumeEndOfFrame();
    /// Frees tasks that finished or were stopped, and stops tasks whose owner went away.
    static void Collect();
    static size_t RunningCount();
    /// Stops every task (engine shutdown and tests).
    static void Reset();
};

}  // namespace velk
