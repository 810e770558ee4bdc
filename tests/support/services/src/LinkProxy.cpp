/*
 * Accepts loopback connections and gives each one a thread that copies bytes both ways between the
 * client and the target port. The accept thread hands every new relay its own copy of the current
 * link settings, so the thresholds stay fixed for that connection. The count of faults left is
 * shared by all relays instead. Throttling, stalling and resetting act only on bytes going up;
 * replies come down unhindered. Destruction raises a stop flag that the polling loops check, then
 * joins the threads.
 */
#include "velk/testing/LinkProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace velk::testing {

namespace {

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Lingering with a zero timeout makes close drop unsent data and send a TCP reset instead of an
// orderly end, so the option must be set before the close.
void ResetAndClose(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// One send may take only part of the buffer, so this loops until all is gone. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

LinkProxy::LinkProxy(int targetPort) : _target(targetPort) {
    _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A small receive buffer (inherited by the accepted sockets), so what the client has sent
    // is close to what the link has carried.
    int small = 8192;
    ::setsockopt(_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The port stays zero, so the system picks a free one; getsockname reads it back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listen, 64) != 0 ||
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("LinkProxy: cannot listen");
    _port = ntohs(addr.sin_port);
    _accept = std::thread([this] {
        while (!_stopping) {
            pollfd p{_listen, POLLIN, 0};
            // The 20 ms timeout lets the thread see the stop flag when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Upstream link;
            std::lock_guard lock(_mutex);
            link = _upstream;
            _relays.emplace_back([this, client, link] { Relay(client, link); });
        }
    });
}

LinkProxy::~LinkProxy() {
    _stopping = true;
    // The accept thread goes first: once it has ended, no relay can be added behind the swap
    // below.
    if (_accept.joinable()) _accept.join();
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(_mutex);
        relays.swap(_relays);
    }
    for (auto& t : relays) t.join();
    ::close(_listen);
}

std::string LinkProxy::Origin(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(_port);
}

void LinkProxy::SetUpstream(Upstream upstream) {
    std::lock_guard lock(_mutex);
    _upstream = upstream;
    // Open connections draw on this same count, so a new value reaches them too, though their
    // thresholds do not change.
    _faultsLeft = upstream.times;
}

// Claims one fault from the shared count without a lock. A failed exchange reloads the count and
// tries again, so with 2 left, two claims succeed and the third gets false. A negative count is
// never lowered.
bool LinkProxy::TakeFault() {
    int left = _faultsLeft.load();
    while (left != 0) {
        if (left < 0) return true;  // every connection
        if (_faultsLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

void LinkProxy::Relay(int client, Upstream link) {
    int server = Connect(_target);
    if (server < 0) {
        ::close(client);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int64_t up = 0;
    char buffer[16384];
    bool open = true;
    while (open && !_stopping) {
        // A threshold reached: the fault hits this connection if one is left to hit.
        if (link.stallAfter >= 0 && up >= link.stallAfter && !TakeFault()) link.stallAfter = -1;
        const bool stalled = link.stallAfter >= 0 && up >= link.stallAfter;
        // The throttle: no more up than the rate allows so far.
        int64_t allowed = static_cast<int64_t>(sizeof buffer);
        if (link.bytesPerSecond > 0) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // At 1000 bytes per second, after 0.5 s with 300 sent, 500 - 300 + 1 = 201 may go. The
            // extra 1 lets a byte through at time zero.
            allowed = std::min<int64_t>(
                allowed,
                static_cast<int64_t>(seconds * static_cast<double>(link.bytesPerSecond)) - up + 1);
        }
        if (link.stallAfter >= 0) allowed = std::min(allowed, link.stallAfter - up);
        // Capping the read makes the total land exactly on the threshold: with a reset after
        // 20000, a full read of 16384 leaves at most 3616.
        if (link.resetAfter >= 0) allowed = std::min(allowed, link.resetAfter - up);
        const bool readClient = !stalled && allowed > 0;
        // Not reading the client, the relay still notices it going away.
        pollfd p[2] = {{client, static_cast<short>(readClient ? POLLIN : POLLRDHUP), 0},
                       {server, POLLIN, 0}};
        // The 10 ms timeout brings the loop round to recompute the allowance and check the stop
        // flag.
        if (::poll(p, 2, 10) < 0) break;
        if (!readClient && (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
        if (readClient && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(client, buffer, static_cast<size_t>(allowed), 0);
            if (n <= 0 || !WriteAll(server, buffer, static_cast<size_t>(n))) {
                open = false;
            } else {
                up += n;
                if (link.resetAfter >= 0 && up >= link.resetAfter && !TakeFault())
                    link.resetAfter = -1;
                if (link.resetAfter >= 0 && up >= link.resetAfter) {
                    // Counted before the sockets close, so a client that has seen the reset finds
                    // it in resets().
                    ++_resets;
                    ResetAndClose(client);
                    ResetAndClose(server);
                    return;
                }
            }
        }
        // Sharing the buffer works because the upstream bytes were fully written before this read.
        if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !WriteAll(client, buffer, static_cast<size_t>(n))) open = false;
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace velk::testing
