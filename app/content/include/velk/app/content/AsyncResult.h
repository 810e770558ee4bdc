#pragma once
// A value that arrives later: completed once (from any thread), read on the main thread after
// isDone(). Frame tasks wait for it with `co_await WaitFor(result);`.
#include <atomic>
#include <cassert>
#include <memory>
#include <optional>
#include <utility>

namespace velk {

template <class T>
class AsyncResult {
public:
    bool isDone() const { return _done.load(std::memory_order_acquire); }
    /// The value; only after isDone().
    const T& value() const {
        assert(isDone());
        return *_value;
    }
    /// Sets the value once; later calls are ignored. Returns whether this call set it.
    bool Complete(T value) {
        bool expected = false;
        if (!_claimed.compare_exchange_strong(expected, true)) return false;
        _value.emplace(std::move(value));
        _done.store(true, std::memory_order_release);
        return true;
    }

private:
    std::atomic<bool> _claimed{false};
    std::atomic<bool> _done{false};
    std::optional<T> _value;
};

template <class T>
using AsyncResultPtr = std::shared_ptr<AsyncResult<T>>;

}  // namespace velk
