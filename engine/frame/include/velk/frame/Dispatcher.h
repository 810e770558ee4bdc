#pragma once
// Work coming back to the main thread: a thread-safe queue drained once per frame, and
// background work whose completion is queued back.
#include <cstddef>
#include <functional>

namespace velk {

class Dispatcher {
public:
    /// Queues `action` for the main thread (any thread may call it).
    static void Post(std::function<void()> action);
    /// Runs everything queued so far (main thread, once per frame).
    static void Drain();
    /// Runs `work` on the shared worker pool (WorkerPool::Shared: no more threads than cores);
    /// `then`, when given, is queued back to the main thread afterwards.
    static void RunInBackground(std::function<void()> work, std::function<void()> then = nullptr);
    /// Background jobs not done yet: their work has not finished, or their `then` has not run
    /// on the main thread.
    static size_t BackgroundInFlight();
    /// Waits for every background job and drops queued actions (shutdown and tests).
    static void Reset();
    static size_t PendingCount();
};

}  // namespace velk
