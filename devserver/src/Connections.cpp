/*
 * Keeps every open connection in one mutex-guarded list and closes entries, either to free a slot
 * or because a deadline has passed. Closing only moves the phase to Closing and calls the closer
 * the session has set; the entry stays listed and counted until Remove. Sessions change phases
 * through atomics without the list mutex, so a phase read here can be stale, and CloseLocked
 * claims the entry with a compare-exchange. The lock order is the list mutex first, then an
 * entry's closerMutex.
 */
#include "Connections.h"

namespace velk::devserver {

std::shared_ptr<ConnectionEntry> Connections::Add(Phase phase) {
    auto entry = std::make_shared<ConnectionEntry>();
    entry->phase = phase;
    entry->since = entry->lastByte = NowMillis();
    std::lock_guard lock(_mutex);
    _entries.push_front(entry);
    // List iterators stay valid while other entries come and go, so Remove can erase by this one
    // without a search.
    entry->self = _entries.begin();
    ++_count;
    return entry;
}

void Connections::Remove(const std::shared_ptr<ConnectionEntry>& entry) {
    if (!entry) return;
    std::lock_guard lock(_mutex);
    // CloseLocked counted this entry in _closing; leaving it there would make Live too low from
    // then on.
    if (entry->phase.load() == Phase::Closing) --_closing;
    _entries.erase(entry->self);
    --_count;
}

void Connections::CloseLocked(ConnectionEntry& entry, CloseReason reason) {
    Phase current = entry.phase.load();
    if (current == Phase::Closing || !entry.phase.compare_exchange_strong(current, Phase::Closing))
        return;  // closing already, or it just moved on (looked at again at the next sweep)
    ++_closing;
    entry.reason = reason;
    std::lock_guard lock(entry.closerMutex);
    // Runs with both mutexes held, so a closer must hand the work to its own thread: calling
    // Remove or SetCloser from here would deadlock.
    if (entry.closer) entry.closer();
}

bool Connections::CloseOldestIdle() {
    std::lock_guard lock(_mutex);
    ConnectionEntry* oldest = nullptr;
    int64_t oldestSince = 0;
    for (const auto& entry : _entries) {
        const Phase phase = entry->phase.load();
        if (phase != Phase::Handshake && phase != Phase::Header && phase != Phase::Idle &&
            phase != Phase::WebSocket)
            continue;
        const int64_t since = entry->since.load();
        if (!oldest || since < oldestSince) {
            oldest = entry.get();
            oldestSince = since;
        }
    }
    if (!oldest) return false;
    CloseLocked(*oldest, CloseReason::MadeRoom);
    return true;
}

void Connections::Sweep(const ConnectionLimits& limits) {
    const int64_t now = NowMillis();
    std::lock_guard lock(_mutex);
    // Three quarters in whole numbers: with a cap of 1024, 768 connections give 3072 > 3072,
    // false, and 769 give 3076, true.
    const bool nearlyFull = static_cast<int64_t>(_count.load()) * 4 > int64_t{limits.cap} * 3;
    const int64_t headerMillis = nearlyFull ? limits.busyHeaderMillis : limits.headerMillis;
    for (const auto& entry : _entries) {
        const int64_t since = entry->since.load();
        switch (entry->phase.load()) {
            case Phase::Handshake:
                if (now - since >= headerMillis) CloseLocked(*entry, CloseReason::Handshake);
                break;
            case Phase::Header:
                if (now - since >= headerMillis) CloseLocked(*entry, CloseReason::Header);
                break;
            case Phase::Idle:
                if (now - since >= limits.idleMillis) CloseLocked(*entry, CloseReason::Idle);
                break;
            case Phase::Body: {
                if (now - entry->lastByte.load() >= limits.bodyStallMillis) {
                    CloseLocked(*entry, CloseReason::BodyStalled);
                    break;
                }
                // The rate over consecutive windows from the body's start.
                if (entry->windowStart < since) {
                    // The window predates this body, so it belongs to an earlier one; Enter has
                    // reset bodyBytes, and the count restarts with it.
                    entry->windowStart = since;
                    entry->windowBytes = 0;
                }
                const int64_t elapsed = now - entry->windowStart;
                if (elapsed < limits.bodyRateWindowMillis) break;
                const uint64_t bytes = entry->bodyBytes.load();
                const uint64_t got = bytes - entry->windowBytes;
                // Uses the time really elapsed, as sweeps rarely hit the window's end: at 1024
                // bytes per second over 60000 ms, fewer than 61440 bytes is too slow.
                if (static_cast<int64_t>(got) * 1000 < limits.minBodyRate * elapsed) {
                    CloseLocked(*entry, CloseReason::BodySlow);
                    break;
                }
                entry->windowStart = now;
                entry->windowBytes = bytes;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace velk::devserver
