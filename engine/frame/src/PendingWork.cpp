/*
 * Keeps one wall-clock deadline per live token in a sorted set behind a mutex. Begin inserts the
 * deadline, and the token's deleter erases it and wakes WaitForChange, so tokens can be released
 * on any thread. Holding compares the clock with the latest deadline only.
 */
#include "velk/frame/PendingWork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::multiset<Clock::time_point> deadlines;  // one per live token
};
State& S() {
    static State* s = new State();  // tokens may be released during static destruction
    return *s;
}

}  // namespace

PendingWork::Token PendingWork::Begin(double maxHoldSeconds) {
    if (!(maxHoldSeconds >= 0)) maxHoldSeconds = 0;  // NaN too
    // Bounds the value before the duration_cast, which an infinite or huge budget would overflow.
    if (maxHoldSeconds > 86400) maxHoldSeconds = 86400;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(maxHoldSeconds));
    State& s = S();
    std::multiset<Clock::time_point>::iterator at;
    {
        std::lock_guard lock(s.mutex);
        at = s.deadlines.insert(deadline);
    }
    // The pointer is only a non-null placeholder; the deleter does the work. Multiset iterators
    // survive other inserts and erases, so each token removes its own entry even when deadlines
    // are equal.
    return Token(static_cast<const void*>(&s), [at](const void*) {
        State& st = S();
        {
            std::lock_guard lock(st.mutex);
            st.deadlines.erase(at);
        }
        st.changed.notify_all();
    });
}

size_t PendingWork::Count() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.deadlines.size();
}

bool PendingWork::Holding() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The latest deadline decides: sorted, so it is the last one.
    return !s.deadlines.empty() && Clock::now() < *s.deadlines.rbegin();
}

void PendingWork::WaitForChange(int maxMilliseconds) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    const size_t before = s.deadlines.size();
    s.changed.wait_for(lock, std::chrono::milliseconds(maxMilliseconds < 0 ? 0 : maxMilliseconds),
                       [&] { return s.deadlines.size() != before; });
}

}  // namespace velk
