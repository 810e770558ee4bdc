#pragma once
// One background thread running queued jobs in order. The queue is bounded: Push waits while
// `maxQueued` jobs are pending, so a fast producer cannot pile up frames without limit.
// Close lets the queued jobs run and joins; Stop drops them and joins.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velk::media {

class SerialWorker {
public:
    explicit SerialWorker(size_t maxQueued) : _max(maxQueued ? maxQueued : 1) {
        _thread = std::thread([this] { Run(); });
    }
    ~SerialWorker() { Stop(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void Push(std::function<void()> job) {
        std::unique_lock lock(_mutex);
        _space.wait(lock, [&] { return _jobs.size() < _max || _stopping; });
        if (_stopping) return;
        _jobs.push_back(std::move(job));
        _ready.notify_one();
    }
    /// Pushes without waiting for space (the last job of a stream).
    void PushLast(std::function<void()> job) {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
        _jobs.push_back(std::move(job));
        _closing = true;
        _ready.notify_one();
    }
    /// Runs what is queued, then joins.
    void Close() {
        {
            std::lock_guard lock(_mutex);
            _closing = true;
            _ready.notify_one();
        }
        Join();
    }
    /// Drops what is queued (the running job finishes), then joins.
    void Stop() {
        std::deque<std::function<void()>> dropped;  // destroyed outside the lock
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            dropped.swap(_jobs);
            _ready.notify_one();
            _space.notify_all();
        }
        Join();
    }

private:
    void Join() {
        if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
    }
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(_mutex);
                _ready.wait(lock, [&] { return !_jobs.empty() || _stopping || _closing; });
                if (_stopping || _jobs.empty()) return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
                _space.notify_one();
            }
            job();
        }
    }

    size_t _max;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::condition_variable _space;
    std::deque<std::function<void()>> _jobs;
    bool _closing = false;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace velk::media
