// Limits of the transport: the request record keeps the most recent requests and only the start
// of large bodies, a full server makes room by closing idle connections (busy ones make a new
// client wait), the program out of descriptors backs off instead of spinning, and a header must
// arrive within its own time-out.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Support.h"
#include "velk/log/Log.h"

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

// One slot stays free: the client taking it has the connection idle longest closed to make
// room. Connections with a request in progress are never closed for it: with all of them busy,
// a new client waits in the listen queue until one goes idle.
TEST_F(LimitsTest, AFullServerClosesTheLongestIdleConnectionForANewClient) {
    Restart([](Options& o) { o.maxConnections = 3; });
    const std::string bodyHead =
        "POST /api1/Task/getTask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n";
    RawClient idle(server->port());
    ASSERT_TRUE(idle.Send(kHealth));
    ASSERT_EQ(idle.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    RawClient busy1(server->port());
    ASSERT_TRUE(busy1.Send(bodyHead));  // a body that has not arrived yet
    std::this_thread::sleep_for(500ms);

    RawClient second(server->port());  // takes the free slot
    ASSERT_TRUE(second.Send(kHealth));
    EXPECT_EQ(second.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    idle.Receive(1000ms);
    EXPECT_TRUE(idle.closedByServer) << "the idle keep-alive connection made room";

    ASSERT_TRUE(second.Send(bodyHead));
    std::this_thread::sleep_for(500ms);  // read by the server: busy, not idle
    RawClient busy3(server->port());
    ASSERT_TRUE(busy3.Send(bodyHead));
    std::this_thread::sleep_for(500ms);
    RawClient late(server->port());
    ASSERT_TRUE(late.connected) << "queued by the kernel";
    ASSERT_TRUE(late.Send(kHealth));
    EXPECT_EQ(late.Receive(500ms), "") << "served although every connection is busy";
    EXPECT_FALSE(busy1.closedByServer || second.closedByServer || busy3.closedByServer);

    ASSERT_TRUE(busy1.Send("avatar_id=1001"));  // its request is answered, then it is idle
    EXPECT_EQ(busy1.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(late.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    busy1.Receive(1000ms);
    EXPECT_TRUE(busy1.closedByServer);
}

// WebSocket connections without traffic make room the same way, the one quiet longest first.
TEST_F(LimitsTest, AFullServerClosesTheQuietestWebSocketForANewClient) {
    Restart([](Options& o) { o.maxConnections = 3; });
    const std::string upgrade =
        "GET /ws/status HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
        "13\r\n\r\n";
    RawClient older(server->port());
    ASSERT_TRUE(older.Send(upgrade));
    ASSERT_EQ(older.Receive(3000ms).rfind("HTTP/1.1 101", 0), 0u);
    std::this_thread::sleep_for(100ms);
    RawClient newer(server->port());
    ASSERT_TRUE(newer.Send(upgrade));
    ASSERT_EQ(newer.Receive(3000ms).rfind("HTTP/1.1 101", 0), 0u);

    RawClient client(server->port());  // takes the free slot
    ASSERT_TRUE(client.Send(kHealth));
    EXPECT_EQ(client.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    older.Receive(1000ms);
    EXPECT_TRUE(older.closedByServer);
    newer.Receive(300ms);
    EXPECT_FALSE(newer.closedByServer);
}

// A connection must bring a whole request header in time, sooner while the server is nearly
// full (more than 3/4 of its cap open).
TEST_F(LimitsTest, SilentConnectionsAreClosedSoonerWhenTheServerIsNearlyFull) {
    Restart([](Options& o) {
        o.maxConnections = 8;
        o.headerTimeoutMillis = 2500;
        o.busyHeaderTimeoutMillis = 200;
    });
    RawClient quiet(server->port());
    quiet.Receive(1200ms);
    EXPECT_FALSE(quiet.closedByServer) << "closed before its header time-out";
    quiet.Receive(3000ms);
    EXPECT_TRUE(quiet.closedByServer) << "kept open without a request";

    // Six connections busy with a body still to come, then a silent one: 7 of 8 open.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 6; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(crowd.back()->Send(
            "POST /api1/Task/getTask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 14\r\n\r\n"));
    }
    std::this_thread::sleep_for(300ms);
    RawClient silent(server->port());
    silent.Receive(1200ms);
    EXPECT_TRUE(silent.closedByServer) << "not closed sooner with 7 of 8 open";
    crowd.clear();
    RawClient client(server->port());  // served once the crowd is gone
    ASSERT_TRUE(client.Send(kHealth));
    EXPECT_EQ(client.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
}

// The lowest descriptor number a process has free: with its limit set there, it can open none.
int LowestFreeDescriptor(pid_t pid) {
    std::set<int> open;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    int free = 0;
    while (open.count(free)) ++free;
    return free;
}

// User and system time a process has used, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The program out of descriptors (its limit lowered under it, below what its connection cap
// allows for) with connections waiting: the accept loop backs off instead of spinning, and
// serves them once descriptors are free again.
TEST(DevserverProgramLimits, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
    const std::string program = DevserverProgram();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::string data = (dir.path() / "data").string();
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), "--port", "0", "--data", data.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
    const int port = std::atoi(line.c_str() + 17);
    {
        RawClient warm(port);  // one request first: the server is fully up
        ASSERT_TRUE(warm.Send(kHealth));
        ASSERT_EQ(warm.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    }
    std::this_thread::sleep_for(100ms);

    rlimit saved{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(pid));
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        EXPECT_TRUE(clients.back()->connected && clients.back()->Send(kHealth));
    }
    std::this_thread::sleep_for(200ms);
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(1000ms);
    const double cpu = CpuSeconds(pid) - before;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);

    EXPECT_LT(cpu, 0.25) << "the accept loop spins while descriptors are used up";
    for (auto& client : clients)
        EXPECT_EQ(client->Receive(5000ms).rfind("HTTP/1.1 200", 0), 0u)
            << "served once descriptors are free again";
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

    // A keep-alive connection between requests is not cut off by the header time-out.
    RawClient idle(server->port());
    ASSERT_TRUE(idle.Send(kHealth));
    ASSERT_EQ(idle.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(idle.Send(kHealth));
    EXPECT_EQ(idle.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
}

// A TLS client that never finishes its handshake is closed at the header time-out.
TEST_F(LimitsTest, ATlsHandshakeMustFinishInTime) {
    Restart([](Options& o) {
        o.tls = true;
        o.headerTimeoutMillis = 300;
    });
    RawClient stalled(server->port());
    ASSERT_TRUE(stalled.Send(std::string("\x16\x03\x01", 3)));  // the start of a ClientHello
    stalled.Receive(3000ms);
    EXPECT_TRUE(stalled.closedByServer);
}

// Whether a connection stays open follows the request's HTTP version and Connection header, and
// the reply says so where the version's default differs (an HTTP/1.0 client waits for the close
// otherwise).
TEST_F(LimitsTest, KeepAliveFollowsTheHttpVersion) {
    struct Case {
        const char* request;
        const char* connectionHeader;  // in the reply, or "" for none
        bool staysOpen;
    };
    const Case cases[] = {
        {"GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
        {"GET /healthz HTTP/1.0\r\n\r\n", "close", false},
        {"GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n", "", true},
        {"GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "close", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(server->port());
        ASSERT_TRUE(client.Send(c.request));
        std::string reply = client.Receive(3000ms);
        ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        const size_t at = reply.find("\r\nConnection: ");
        EXPECT_EQ(at == std::string::npos
                      ? std::string()
                      : reply.substr(at + 14, reply.find('\r', at + 2) - at - 14),
                  c.connectionHeader);
        if (c.staysOpen) {
            ASSERT_TRUE(client.Send(c.request));
            EXPECT_EQ(client.Receive(3000ms).rfind("HTTP/1.1 200", 0), 0u);
        } else {
            client.Receive(1000ms);
            EXPECT_TRUE(client.closedByServer);
        }
    }
}

// A request body is cut off when it stalls or trickles below the minimum rate, not for its
// total time; a cut-off request is logged and recorded with why.
TEST_F(LimitsTest, SlowBodiesAreCutOffByInactivityAndRateAndLogged) {
    Restart([](Options& o) {
        o.bodyStallMillis = 500;
        o.minBodyBytesPerSecond = 1000;
        o.bodyRateWindowMillis = 700;
    });
    auto capture = std::make_shared<log::CaptureSink>();
    const int sinkId = log::AddSink(capture);
    log::SetTerminalMuted(true);
    log::SetMinimumLevel(log::Level::Info);
    const auto post = [](const std::string& path, size_t length) {
        return "POST " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/octet-stream\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    struct Case {
        const char* path;
        int bytesPerStep;  // every 100 ms, for 1.5 s; then nothing
        bool answered;
        const char* logged;
    };
    const Case cases[] = {
        {"/stalls", 0, false, "POST /stalls -> cut off: no body bytes for 0.5 s (10 of 4000"},
        {"/trickles", 2, false, "POST /trickles -> cut off: body slower than 1000 bytes/s"},
        {"/slow-but-steady", 300, true, "POST /slow-but-steady -> 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RawClient client(server->port());
        ASSERT_TRUE(client.Send(post(c.path, 4000) + std::string(10, 'x')));
        size_t sent = 10;
        std::string reply;
        for (int step = 0; step < 15 && !client.closedByServer && reply.empty(); ++step) {
            const size_t n = std::min<size_t>(c.bytesPerStep, 4000 - sent);
            if (n) client.Send(std::string(n, 'x'));
            sent += n;
            reply = client.Receive(100ms);
        }
        if (c.answered) {
            if (reply.empty()) reply = client.Receive(3000ms);
            EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
        } else {
            if (!client.closedByServer) client.Receive(3000ms);
            EXPECT_TRUE(client.closedByServer);
            EXPECT_EQ(reply, "");
        }
        bool found = false;
        for (int i = 0; i < 100 && !found; ++i) {
            found = capture->Contains(c.logged);
            if (!found) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(found) << capture->Joined();
        auto records = server->Requests();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().target, c.path);
        EXPECT_EQ(records.back().status, c.answered ? 404 : 0);
    }
    log::SetMinimumLevel(log::Level::Warning);
    log::SetTerminalMuted(false);
    log::RemoveSink(sinkId);
}

}  // namespace
}  // namespace velk::devserver::test
