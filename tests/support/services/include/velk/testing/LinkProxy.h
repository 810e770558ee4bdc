#pragma once
// A TCP relay on loopback between a client and a server, playing a bad link: it can throttle
// what the client sends, stall it after some bytes (nothing more goes up, the connection stays
// open) or reset the connection after some bytes. For faults the services' own fault table
// cannot express, because they happen while a request body is still on its way. Bytes pass
// unchanged, so TLS goes through (the client still talks to 127.0.0.1).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::testing {

class LinkProxy {
public:
    /// What the link does to the bytes a client sends up, per connection.
    struct Upstream {
        int64_t bytesPerSecond = 0;  // 0: as fast as they come
        int64_t stallAfter = -1;     // after this many bytes nothing more goes up (-1: never)
        int64_t resetAfter = -1;     // after this many bytes the connection is reset (-1: never)
        int times = -1;              // stalls or resets in all, across connections (-1: no end)
    };

    /// Relays 127.0.0.1:port() to 127.0.0.1:targetPort.
    explicit LinkProxy(int targetPort);
    ~LinkProxy();
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    int port() const { return _port; }
    /// "scheme://127.0.0.1:port" of the relay.
    std::string Origin(const std::string& scheme) const;
    /// Applies to connections from now on (those open keep what they had).
    void SetUpstream(Upstream upstream);
    /// Connections cut by a reset so far.
    int resets() const { return _resets.load(); }

private:
    void Relay(int client, Upstream link);
    bool TakeFault();
    int _target = 0;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _resets{0};
    std::atomic<int> _faultsLeft{-1};
    std::mutex _mutex;
    Upstream _upstream;
    std::thread _accept;
    std::vector<std::thread> _relays;
};

}  // namespace velk::testing
