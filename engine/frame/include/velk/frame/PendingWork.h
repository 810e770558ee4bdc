#pragma once
// Work that a scene waits for and that completes off the frame loop: an encoder on a worker, an
// upload, a download on the network. Whoever starts such work takes a token and keeps it (a
// copy is fine) until the completion has run on the main thread, typically by capturing it in
// the completion callback. While a token is alive the virtual clock holds: frame time does not
// advance, the loop only drains the dispatcher and runs its hold systems until the work is done,
// so a script sees the completion at the same frame time on every run whatever the machine's
// speed. A token stops holding once its hold budget of wall time is spent (a stuck worker or a
// server that never answers cannot freeze the frame loop); the real clock never holds.
//
// Independent of how the work is scheduled (threads, a pool, the network pump): only the
// tokens' lifetimes count.
#include <cstddef>
#include <memory>

namespace velk {

class PendingWork {
public:
    using Token = std::shared_ptr<const void>;
    static constexpr double kDefaultHoldSeconds = 60.0;

    /// A new piece of pending work; it holds the virtual clock for at most `maxHoldSeconds` of
    /// wall time (any thread may call this).
    static Token Begin(double maxHoldSeconds = kDefaultHoldSeconds);
    /// Tokens alive.
    static size_t Count();
    /// Whether some live token is still within its hold budget.
    static bool Holding();
    /// Waits until a token is released or `maxMilliseconds` pass.
    static void WaitForChange(int maxMilliseconds);
};

}  // namespace velk
