#pragma once
// A fixed set of background threads running queued jobs: the engine's one pool for CPU work
// that is split into many small jobs (colour reduction of GIF frames, ...). Jobs are plain
// callables; they must not block on other jobs except through RunUntil, which runs queued jobs
// on the waiting thread instead of sleeping, so a job that waits for jobs never starves the
// pool and nested fan-out never adds threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {

class WorkerPool {
public:
    /// `threads` workers (at least one).
    explicit WorkerPool(size_t threads);
    /// Runs what is queued, then joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The process-wide pool: one worker per hardware thread, at most 32.
    static WorkerPool& Shared();

    /// Queues `job` for a worker (any thread may call it).
    void Submit(std::function<void()> job);
    /// Runs queued jobs on the calling thread while `done` is false; sleeps only while nothing
    /// is queued. `done` is checked (under the pool's lock, so it must not submit) after every job
    /// that finishes anywhere in the pool.
    void RunUntil(const std::function<bool()>& done);
    size_t threadCount() const { return _threads.size(); }

private:
    void Run();
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex _mutex;
    std::condition_variable _work;  // a job was queued, or the pool stops
    std::condition_variable _done;  // a job finished
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

}  // namespace velk
