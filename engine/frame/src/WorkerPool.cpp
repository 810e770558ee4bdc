#include "velk/frame/WorkerPool.h"

#include <algorithm>

namespace velk {

WorkerPool::WorkerPool(size_t threads) {
    threads = std::max<size_t>(threads, 1);
    _threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) _threads.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _work.notify_all();
    for (auto& t : _threads) t.join();
}

WorkerPool& WorkerPool::Shared() {
    // Never destroyed: static destruction order would otherwise race with late jobs.
    static WorkerPool* pool =
        new WorkerPool(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 32));
    return *pool;
}

void WorkerPool::Submit(std::function<void()> job) {
    if (!job) return;
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _work.notify_one();
}

bool WorkerPool::RunOne(std::unique_lock<std::mutex>& lock) {
    if (_jobs.empty()) return false;
    std::function<void()> job = std::move(_jobs.front());
    _jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures are released before waiters look at the outcome
    lock.lock();
    _done.notify_all();
    return true;
}

void WorkerPool::Run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _work.wait(lock, [&] { return !_jobs.empty() || _stopping; });
        if (!RunOne(lock) && _stopping) return;
    }
}

void WorkerPool::RunUntil(const std::function<bool()>& done) {
    // `done` is read under the lock: a job sets what it reads before it returns, and the
    // notification that follows needs the lock, so no wake-up is lost between check and wait.
    std::unique_lock lock(_mutex);
    while (!done())
        if (!RunOne(lock)) _done.wait(lock);
}

}  // namespace velk
