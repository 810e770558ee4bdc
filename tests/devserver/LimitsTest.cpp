// Limits of the transport: the request record keeps the most recent requests and only the start
// of large bodies, connections beyond the cap wait, a process out of descriptors backs off
// instead of spinning, and a header must arrive within its own time-out.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "Support.h"

namespace velk::devserver::test {
namespace {

using namespace std::chrono_literals;

// A plain blocking loopback connection.
class RawClient {
public:
    explicit RawClient(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected =
            _fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (_fd >= 0) ::close(_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& bytes) {
        return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `wait` (until the server closes or a whole reply with a body came).
    std::string Receive(std::chrono::milliseconds wait) {
        std::string in;
        auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByServer = true;
                break;
            }
            in.append(buffer, static_cast<size_t>(n));
            if (in.find("\r\n\r\n") != std::string::npos && in.find("}") != std::string::npos)
                break;
        }
        return in;
    }

    bool connected = false;
    bool closedByServer = false;

private:
    int _fd = -1;
};

const std::string kHealth = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class LimitsTest : public DevserverTest {};

TEST_F(LimitsTest, RecordKeepsTheMostRecentRequestsAndTheStartOfLargeBodies) {
    Restart([](Options& o) { o.recordCount = 50; });
    auto client = Client();
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(client->Get("/healthz?n=" + std::to_string(i)));
    const std::string big(1u << 20, 'b');
    ASSERT_TRUE(client->Post("/api1/Task/saveForm", big, "application/octet-stream"));
    auto records = server->Requests();
    ASSERT_EQ(records.size(), 50u);
    EXPECT_EQ(records.front().target, "/healthz?n=71");  // the oldest of the 50 kept, in order
    EXPECT_EQ(records[48].target, "/healthz?n=119");
    // A large body is kept only up to a small size by default...
    EXPECT_EQ(records.back().body, big.substr(0, options.recordBodyBytes));
    EXPECT_TRUE(records.back().bodyTruncated);
    EXPECT_LE(options.recordBodyBytes, 64u << 10);

    // ...and whole when a test asks for it.
    Restart([](Options& o) { o.recordBodyBytes = 2u << 20; });
    ASSERT_TRUE(Client()->Post("/api1/Task/saveForm", big, "application/octet-stream"));
    records = server->Requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body.size(), big.size());
    EXPECT_FALSE(records[0].bodyTruncated);
}

TEST_F(LimitsTest, ConnectionsBeyondTheCapWaitForAFreeSlot) {
    Restart([](Options& o) { o.maxConnections = 3; });
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(server->port()));
    std::this_thread::sleep_for(100ms);  // the three are accepted
    RawClient late(server->port());
    ASSERT_TRUE(late.connected) << "queued by the kernel";
    ASSERT_TRUE(late.Send(kHealth));
    EXPECT_EQ(late.Receive(400ms), "") << "served although three connections are open";
    idle.pop_back();  // one slot frees up
    EXPECT_EQ(late.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
}

// Descriptors of this process, with the highest number in use.
int HighestOpenDescriptor() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return highest;
}

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST_F(LimitsTest, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number below the new limit in use, but for one the client takes: the
    // server's accept then fails with EMFILE while the connection waits in its queue.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    ::close(filler.back());
    filler.pop_back();
    auto client = std::make_unique<RawClient>(server->port());
    bool sent = client->connected && client->Send(kHealth);

    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(500ms);
    const double cpu = ProcessCpuSeconds() - cpuBefore;

    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(sent);
    EXPECT_LT(cpu, 0.15) << "the accept loop spins while descriptors are used up";
    EXPECT_EQ(client->Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u)
        << "served once descriptors are free again";
}

TEST_F(LimitsTest, HeaderTimeOutIsSeparateFromTheRequestTimer) {
    Restart([](Options& o) { o.headerTimeoutMillis = 300; });
    // A header trickled in a byte at a time is cut off at the header time-out.
    RawClient slow(server->port());
    ASSERT_TRUE(slow.Send("GET /healthz HTTP/1.1\r\nX-Slow: "));
    auto start = std::chrono::steady_clock::now();
    while (!slow.closedByServer && std::chrono::steady_clock::now() - start < 5s) {
        slow.Send("a");
        slow.Receive(100ms);
    }
    EXPECT_TRUE(slow.closedByServer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // A whole header in time, then a body later than the header time-out: still served.
    RawClient patient(server->port());
    ASSERT_TRUE(
        patient.Send("POST /api1/Task/getTask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n"));
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(patient.Send("avatar_id=1001"));
    EXPECT_EQ(patient.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);

    // An idle keep-alive connection is not cut off by the header time-out.
    RawClient idle(server->port());
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(idle.Send(kHealth));
    EXPECT_EQ(idle.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
}

}  // namespace
}  // namespace velk::devserver::test
