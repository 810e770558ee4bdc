/*
 * Request lines pass from the threads that add them to one writer thread, which puts them in the
 * engine log. Add queues under the mutex; Run swaps the whole queue out and logs it with the mutex
 * released, so adding threads don't wait for log output. Lines that arrive while the writer isn't
 * running, or is stopping, are logged directly by their caller.
 */
#include "RequestLog.h"

#include <utility>

#include "velk/log/Log.h"

namespace velk::devserver {

RequestLog::~RequestLog() {
    Stop();
}

void RequestLog::Start() {
    std::lock_guard lock(_mutex);
    if (_running) return;
    _running = true;
    _stopping = false;
    _thread = std::thread([this] { Run(); });
}

void RequestLog::Stop() {
    {
        std::lock_guard lock(_mutex);
        if (!_running) return;
        _stopping = true;
    }
    _wake.notify_one();
    // Joined with the mutex released, because Run needs it for its last round.
    _thread.join();
    std::lock_guard lock(_mutex);
    _running = false;
}

void RequestLog::Add(std::string line) {
    std::unique_lock lock(_mutex);
    if (!_running || _stopping) {
        lock.unlock();
        log::Info(line);
        return;
    }
    if (_queue.size() >= kMaxQueued) {
        ++_dropped;
        return;
    }
    _queue.push_back(std::move(line));
    // The writer looks every kFlushInterval anyway; waking it for each line would cost every
    // request a system call.
    if (_queue.size() == kMaxQueued / 2) {
        // Tested with ==, so the wake-up comes as the queue reaches 5000 lines, not again at 5001.
        lock.unlock();
        _wake.notify_one();
    }
}

void RequestLog::Run() {
    std::vector<std::string> lines;
    for (;;) {
        size_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, kFlushInterval,
                           [this] { return _stopping || _queue.size() >= kMaxQueued / 2; });
            // The queue gets back the emptied vector, whose storage is used again.
            lines.swap(_queue);
            dropped = std::exchange(_dropped, 0);
            stopping = _stopping;
        }
        for (const auto& line : lines) log::Info(line);
        lines.clear();
        if (dropped)
            log::Warning("devserver: " + std::to_string(dropped) +
                         " request lines left out (the log could not keep up)");
        if (stopping) {
            std::lock_guard lock(_mutex);
            if (_queue.empty() && !_dropped) return;
        }
    }
}

}  // namespace velk::devserver
