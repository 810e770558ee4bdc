/*
 * Finds ports by letting the kernel choose one, and tests them with real TCP connections that are
 * closed at once; the wait loop just repeats that test.
 */
#include "velk/bench/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace velk::bench {
namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Port 0 makes bind pick an unused port, which getsockname then writes back into addr in
    // network byte order; if either call fails, port stays 0.
    sockaddr_in addr = LoopbackAddress(0);
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool LoopbackPortOpen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = LoopbackAddress(port);
    const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return open;
}

bool WaitForLoopbackPort(int port, int attempts) {
    // The default 200 attempts sleep about 200 x 25 ms = 5 s in total; zero attempts return false
    // without probing.
    for (int i = 0; i < attempts; ++i) {
        if (LoopbackPortOpen(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace velk::bench
