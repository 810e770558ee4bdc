#pragma once
// The one-line-per-request log, written by a thread of its own: the I/O threads only queue their
// lines, so they never wait for each other on the engine log or its output. The lines are
// written every kFlushInterval (sooner when half of kMaxQueued wait); past kMaxQueued, lines are
// counted and the count is logged instead.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::devserver {

class RequestLog {
public:
    static constexpr size_t kMaxQueued = 10000;
    static constexpr std::chrono::milliseconds kFlushInterval{10};

    RequestLog() = default;
    ~RequestLog();  // stops
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void Start();
    /// Writes what is queued, then stops the thread. Lines added later are logged at once.
    void Stop();
    void Add(std::string line);

private:
    void Run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<std::string> _queue;
    size_t _dropped = 0;
    bool _running = false;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace velk::devserver
