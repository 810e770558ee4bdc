#include "velk/frame/Dispatcher.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "velk/frame/WorkerPool.h"

namespace velk {
namespace {
struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::atomic<size_t> background{0};  // work or continuation still to come
    std::atomic<size_t> running{0};     // work not finished
};
State& S() {
    static State* s = new State();  // outlives static destruction order
    return *s;
}
}  // namespace

void Dispatcher::Post(std::function<void()> action) {
    if (!action) return;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(action));
}

void Dispatcher::Drain() {
    auto& s = S();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(s.mutex);
        batch.swap(s.queue);
    }
    for (auto& a : batch) a();
}

void Dispatcher::RunInBackground(std::function<void()> work, std::function<void()> then) {
    auto& s = S();
    s.background.fetch_add(1);
    s.running.fetch_add(1);
    WorkerPool::Shared().Submit([work = std::move(work), then = std::move(then), &s]() mutable {
        if (work) work();
        work = nullptr;
        if (then) {
            Post([then = std::move(then), &s] {
                s.background.fetch_sub(1);
                then();
            });
        } else {
            s.background.fetch_sub(1);
        }
        s.running.fetch_sub(1);
    });
}

size_t Dispatcher::BackgroundInFlight() {
    return S().background.load();
}

void Dispatcher::Reset() {
    auto& s = S();
    // The waiting thread helps: it runs queued pool jobs instead of sleeping.
    WorkerPool::Shared().RunUntil([&s] { return s.running.load() == 0; });
    std::lock_guard lock(s.mutex);
    s.queue.clear();  // with it the `then` of finished background jobs
    s.background.store(0);
}

size_t Dispatcher::PendingCount() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

}  // namespace velk
