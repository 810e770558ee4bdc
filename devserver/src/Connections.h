#pragma once
// The open connections of one server: how many, what each is doing and since when. The accept
// loop keeps a slot free with it (closing the connection that has waited longest without a
// request), and a sweep on a timer closes connections past their deadlines: a TLS handshake or a
// request header not complete in time (sooner while the server is nearly full), a request body
// that stalls or trickles.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace velk::devserver {

/// What a connection is doing. Handshake, Header, Idle and WebSocket hold a slot without a
/// request in progress: those are the ones closed to make room.
enum class Phase : int {
    Handshake,  // TLS handshake
    Header,     // waiting for (the rest of) a request header
    Idle,       // keep-alive, between requests
    Body,       // receiving a request body
    Busy,       // handling a request or sending its reply
    WebSocket,  // the status channel (since: its last traffic)
    Closing,    // closed by the server, going away
};

/// Why the server closed a connection.
enum class CloseReason : int { None, Handshake, Header, Idle, BodyStalled, BodySlow, MadeRoom };

/// Deadlines the sweep applies.
struct ConnectionLimits {
    int cap = 1024;                    // connections served at once
    int headerMillis = 5000;           // handshake, and a request header from its wait's start
    int busyHeaderMillis = 1000;       // the same once more than 3/4 of the cap is open
    int idleMillis = 60000;            // a keep-alive connection between requests
    int bodyStallMillis = 30000;       // a body without a byte for this long
    int64_t minBodyRate = 1024;        // bytes per second a body must average...
    int bodyRateWindowMillis = 60000;  // ...over each window of this length
};

struct ConnectionEntry {
    std::atomic<Phase> phase{Phase::Header};
    std::atomic<int64_t> since{0};       // start of the phase (milliseconds, steady clock)
    std::atomic<int64_t> lastByte{0};    // last body bytes received
    std::atomic<uint64_t> bodyBytes{0};  // body bytes received in this phase
    std::atomic<CloseReason> reason{CloseReason::None};
    // Only the sweep (under the registry's lock) reads and writes these.
    int64_t windowStart = 0;
    uint64_t windowBytes = 0;
    std::list<std::shared_ptr<ConnectionEntry>>::iterator self;

    std::mutex closerMutex;
    std::function<void()> closer;  // closes the connection on its own thread
};

class Connections {
public:
    static int64_t NowMillis() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::shared_ptr<ConnectionEntry> Add(Phase phase);
    void Remove(const std::shared_ptr<ConnectionEntry>& entry);
    /// Open connections, those already being closed included.
    int Count() const { return _count.load(); }
    /// Open connections not being closed.
    int Live() const { return _count.load() - _closing.load(); }

    /// Closes the connection without a request in progress whose phase began longest ago;
    /// false when every connection is busy.
    bool CloseOldestIdle();
    /// Closes what is past its deadline.
    void Sweep(const ConnectionLimits& limits);

private:
    // Marks the entry closing and has its session close it; caller holds _mutex.
    void CloseLocked(ConnectionEntry& entry, CloseReason reason);

    mutable std::mutex _mutex;
    std::list<std::shared_ptr<ConnectionEntry>> _entries;
    std::atomic<int> _count{0};
    std::atomic<int> _closing{0};
};

/// A connection's place in the registry, for as long as the connection lives (moves with it from
/// its HTTP session to the WebSocket session it may become).
class ConnectionSlot {
public:
    ConnectionSlot(Connections& connections, Phase phase)
        : _connections(&connections), _entry(connections.Add(phase)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : _connections(std::exchange(other._connections, nullptr)),
          _entry(std::move(other._entry)) {}
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (_connections) _connections->Remove(_entry);
    }

    /// Enters a phase (not once the server is closing the connection).
    void Enter(Phase phase) {
        const int64_t now = Connections::NowMillis();
        _entry->since = now;
        _entry->lastByte = now;
        _entry->bodyBytes = 0;
        Phase current = _entry->phase.load();
        while (current != Phase::Closing && !_entry->phase.compare_exchange_weak(current, phase)) {
        }
    }
    /// Traffic on a WebSocket, or body bytes received.
    void Touch(uint64_t bodyBytes = 0) {
        const int64_t now = Connections::NowMillis();
        if (_entry->phase.load() == Phase::WebSocket) _entry->since = now;
        if (bodyBytes) {
            _entry->bodyBytes += bodyBytes;
            _entry->lastByte = now;
        }
    }
    Phase phase() const { return _entry->phase.load(); }
    CloseReason reason() const { return _entry->reason.load(); }
    void SetCloser(std::function<void()> closer) {
        std::lock_guard lock(_entry->closerMutex);
        _entry->closer = std::move(closer);
    }

private:
    Connections* _connections;
    std::shared_ptr<ConnectionEntry> _entry;
};

}  // namespace velk::devserver
