#include "velk/frame/Dispatcher.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {
namespace {
struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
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
    std::lock_guard lock(s.threadsMutex);
    s.threads.emplace_back([work = std::move(work), then = std::move(then)]() mutable {
        if (work) work();
        if (then) Post(std::move(then));
    });
}

void Dispatcher::Reset() {
    auto& s = S();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.threadsMutex);
        threads.swap(s.threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    std::lock_guard lock(s.mutex);
    s.queue.clear();
}

size_t Dispatcher::PendingCount() {
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

}  // namespace velk
