/*
 * Runs coroutine tasks cooperatively from a global list of records. StartCoroutine wraps a task in
 * a TaskRecord and runs it to its first wait; the awaitables store in that record what they wait
 * for, and the ResumeFixed, ResumeUpdate and ResumeEndOfFrame passes resume the records whose
 * condition holds. Stopping only sets a flag, and Collect or Reset later destroys the coroutine
 * frames. The scheduler state has no lock, so everything here must run on one thread.
 */
#include "velk/frame/Task.h"

#include <vector>

#include "velk/core/GameObject.h"
#include "velk/core/Time.h"
#include "velk/log/Log.h"

namespace velk {
namespace detail {

// One started task together with the tasks nested in it. root owns the outermost coroutine frame,
// current is the innermost frame to resume, and the promises point back here by raw pointer, so
// the record must outlive its frames.
struct TaskRecord {
    enum class Wait { None, Seconds, Frame, End, Fixed, Predicate, Other };
    // A strong reference: checking IsDestroyed needs no atomic operation. The record is
    // collected within a frame of its owner going away, which releases it.
    std::shared_ptr<Component> owner;
    bool hasOwner = false;
    const Component* ownerKey = nullptr;
    Task root;
    Task::Handle current;
    Wait wait = Wait::None;
    double until = 0;
    int64_t frame = 0;
    int64_t target = 0;
    std::function<bool()> predicate;
    std::weak_ptr<TaskRecord> other;
    bool done = false;
    bool stopped = false;
    bool running = false;
};

}  // namespace detail

using detail::TaskRecord;

namespace {

struct SchedulerState {
    std::vector<std::shared_ptr<TaskRecord>> records;
    TaskScheduler::Phase phase = TaskScheduler::Phase::Idle;
    int64_t fixedCount = 0;
};

SchedulerState& S() {
    static SchedulerState s;
    return s;
}

// A deactivated object counts as gone. Once a pass or Collect sees this it marks the record
// stopped, so reactivating the object does not revive the task.
bool OwnerGone(const TaskRecord& r) {
    if (!r.hasOwner) return false;
    const Component* c = r.owner.get();
    return c->IsDestroyed() || !c->gameObject() || !c->gameObject()->activeInHierarchy();
}

void Resume(TaskRecord& r) {
    r.wait = TaskRecord::Wait::None;
    r.predicate = nullptr;
    r.running = true;
    r.current.resume();
    r.running = false;
}

TaskRecord& Suspending(Task::Handle h, TaskRecord::Wait wait) {
    TaskRecord& r = *h.promise().record;
    r.current = h;
    r.wait = wait;
    r.frame = Time::frameCount();
    return r;
}

template <class Ready>
void ResumeWhere(Ready&& ready) {
    auto& s = S();
    // Tasks started during the pass are appended past n and left for a later pass; the second
    // bound covers a list that shrinks meanwhile.
    const size_t n = s.records.size();
    for (size_t i = 0; i < n && i < s.records.size(); ++i) {
        // Records are only removed by Collect, so the pointer stays valid while resuming.
        TaskRecord* r = s.records[i].get();
        if (r->done || r->stopped || r->running || r->wait == TaskRecord::Wait::None) continue;
        // A predicate may touch its owner: check the owner before asking it.
        if (r->wait == TaskRecord::Wait::Predicate && OwnerGone(*r)) {
            r->stopped = true;
            continue;
        }
        if (!ready(*r)) continue;
        if (OwnerGone(*r)) {
            r->stopped = true;
            continue;
        }
        Resume(*r);
    }
}

}  // namespace

// A nested task hands control straight back to its awaiting parent without a scheduler pass; only
// the outermost one marks the record done. With a stopped record, control returns to the resumer
// instead and the parent does not continue.
std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
    TaskRecord* r = h.promise().record;
    if (!r) return std::noop_coroutine();
    if (r->stopped) return std::noop_coroutine();
    if (auto parent = h.promise().continuation) {
        r->current = Task::Handle::from_address(parent.address());
        return parent;
    }
    r->done = true;
    return std::noop_coroutine();
}

void Task::promise_type::unhandled_exception() {
    std::string what = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    log::Error("frame task ended by an exception: " + what);
    // final_suspend runs next and sees the flag, so an exception in a nested task ends the whole
    // chain rather than resuming its parent.
    if (record) record->stopped = true;
}

std::coroutine_handle<> Task::await_suspend(Handle parent) noexcept {
    TaskRecord* r = parent.promise().record;
    _h.promise().record = r;
    _h.promise().continuation = parent;
    if (r) r->current = _h;
    return _h;
}

bool Coroutine::IsRunning() const {
    auto r = _r.lock();
    return r && !r->done && !r->stopped && !OwnerGone(*r);
}

// Only sets the flag: a task that stops itself runs on to its next wait, and its locals are
// destroyed later, when the frame is freed.
void Coroutine::Stop() {
    if (auto r = _r.lock()) r->stopped = true;
}

void Coroutine::await_suspend(Task::Handle h) const noexcept {
    auto& r = Suspending(h, TaskRecord::Wait::Other);
    r.other = _r;
}

Coroutine StartCoroutine(Component* owner, Task task) {
    if (!task.valid()) return {};
    if (owner && (owner->IsDestroyed() || !owner->gameObject() ||
                  !owner->gameObject()->activeInHierarchy())) {
        log::Warning("a frame task cannot start on an inactive or destroyed component");
        return {};
    }
    auto r = std::make_shared<TaskRecord>();
    if (owner) {
        r->owner = std::static_pointer_cast<Component>(owner->shared_from_this());
        r->hasOwner = true;
        r->ownerKey = owner;
    }
    r->root = std::move(task);
    r->current = r->root.handle();
    r->current.promise().record = r.get();
    // Listed before its first run so that StopAllCoroutines called from inside the task finds it;
    // the promise needs its record by then too, as waits write to it.
    S().records.push_back(r);
    Resume(*r);
    return Coroutine(r);
}

void StopCoroutine(Coroutine& coroutine) {
    coroutine.Stop();
}

void StopAllCoroutines(Component* owner) {
    for (auto& r : S().records)
        if (r->hasOwner && r->ownerKey == owner) r->stopped = true;
}

namespace {
Task InvokeTask(float seconds, std::function<void()> action) {
    co_await WaitSeconds{seconds};
    if (action) action();
}
}  // namespace

Coroutine Invoke(Component* owner, float seconds, std::function<void()> action) {
    return StartCoroutine(owner, InvokeTask(seconds, std::move(action)));
}

void WaitSeconds::await_suspend(Task::Handle h) const noexcept {
    auto& r = Suspending(h, TaskRecord::Wait::Seconds);
    r.until = Time::time() + static_cast<double>(seconds);
}

void NextFrame::await_suspend(Task::Handle h) const noexcept {
    Suspending(h, TaskRecord::Wait::Frame);
}

void EndOfFrame::await_suspend(Task::Handle h) const noexcept {
    auto& r = Suspending(h, TaskRecord::Wait::End);
    auto p = S().phase;
    bool thisFrame = p == TaskScheduler::Phase::Fixed || p == TaskScheduler::Phase::Update ||
                     p == TaskScheduler::Phase::Late;
    // Awaited during Update of frame 10 the target is 10; awaited in the EndOfFrame or Idle phase
    // it is 11, since the pass for frame 10 is running or over.
    r.target = Time::frameCount() + (thisFrame ? 0 : 1);
}

void NextFixedStep::await_suspend(Task::Handle h) const noexcept {
    auto& r = Suspending(h, TaskRecord::Wait::Fixed);
    // ResumeFixed raises fixedCount before comparing. A wait from FixedUpdate at count 6 targets 7
    // and resumes after that same step; a task resumed in that pass and waiting again targets 8.
    r.target = S().fixedCount + 1;
}

void WaitUntil::await_suspend(Task::Handle h) const noexcept {
    auto& r = Suspending(h, TaskRecord::Wait::Predicate);
    r.predicate = predicate;
}

TaskScheduler::Phase TaskScheduler::phase() {
    return S().phase;
}
void TaskScheduler::SetPhase(Phase p) {
    S().phase = p;
}

namespace {
// An expired record was already collected and counts as ended, so awaiting it does not block.
bool OtherDone(const TaskRecord& r) {
    auto o = r.other.lock();
    return !o || o->done || o->stopped || OwnerGone(*o);
}
}  // namespace

void TaskScheduler::ResumeFixed() {
    auto& s = S();
    ++s.fixedCount;
    const int64_t now = s.fixedCount;
    ResumeWhere([now](TaskRecord& r) {
        if (r.wait == TaskRecord::Wait::Fixed) return now >= r.target;
        if (r.wait == TaskRecord::Wait::Other) return OtherDone(r);
        return false;
    });
}

void TaskScheduler::ResumeUpdate() {
    const int64_t frame = Time::frameCount();
    const double now = Time::time();
    ResumeWhere([frame, now](TaskRecord& r) {
        switch (r.wait) {
            case TaskRecord::Wait::Frame:
                return frame > r.frame;
            case TaskRecord::Wait::Seconds:
                // WaitSeconds{0} started in frame 10 still waits for frame 11; 1e-9 keeps rounding
                // from costing an extra frame.
                return frame > r.frame && now + 1e-9 >= r.until;
            case TaskRecord::Wait::Predicate: {
                if (frame <= r.frame) return false;
                auto pred = r.predicate;  // the predicate may stop or restart tasks
                return !pred || pred();
            }
            case TaskRecord::Wait::Other:
                return OtherDone(r);
            default:
                return false;
        }
    });
}

void TaskScheduler::ResumeEndOfFrame() {
    const int64_t frame = Time::frameCount();
    ResumeWhere([frame](TaskRecord& r) {
        if (r.wait == TaskRecord::Wait::End) return frame >= r.target;
        if (r.wait == TaskRecord::Wait::Other) return OtherDone(r);
        return false;
    });
}

void TaskScheduler::Collect() {
    auto& s = S();
    for (auto& r : s.records)
        if (!r->done && !r->stopped && OwnerGone(*r)) r->stopped = true;
    // Holds the records until erase_if is done, so a coroutine local's destructor that starts a
    // task cannot push into the list while it is being compacted.
    std::vector<std::shared_ptr<TaskRecord>> finished;
    std::erase_if(s.records, [&](const std::shared_ptr<TaskRecord>& r) {
        if ((r->done || r->stopped) && !r->running) {
            finished.push_back(r);
            return true;
        }
        return false;
    });
    // Destroying frames runs destructors of their locals, which may start new tasks.
    for (auto& r : finished) r->root = Task();
}

size_t TaskScheduler::RunningCount() {
    size_t n = 0;
    for (auto& r : S().records)
        if (!r->done && !r->stopped) ++n;
    return n;
}

void TaskScheduler::Reset() {
    auto& s = S();
    for (auto& r : s.records) r->stopped = true;
    // Moved out before the frames are destroyed, so a destructor that starts a task adds to the
    // emptied list, not the one being walked.
    auto all = std::move(s.records);
    s.records.clear();
    for (auto& r : all) r->root = Task();
    s.phase = Phase::Idle;
    s.fixedCount = 0;
}

}  // namespace velk
