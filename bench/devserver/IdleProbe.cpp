// How long an ordinary request waits while idle clients hold velk-devserver's connections: for
// each case the probe starts the program on its own, opens the idle connections, then times
// GET /healthz on fresh connections (connect to whole reply; over TLS the handshake included).
//
//   bench_devserver_idle [--devserver PATH] [--probes N] [--wait SECONDS]
//
// Cases: 1,100 TCP connections that send nothing; 1,100 connections to the TLS port that never
// start their handshake; 1,024 WebSocket connections on the status channel, upgraded and then
// silent; 100 silent TCP connections with the program's soft descriptor limit at 128 (its hard
// limit left as it is). Goal: every probe answered within 1 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_devserver_idle: %s\n", what.c_str());
    std::exit(1);
}

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) Die("out of descriptors (raise the hard limit: ulimit -Hn)");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Die("cannot connect to port " + std::to_string(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Waits until `fd` is readable or `deadline`; false on time-out.
bool WaitReadable(int fd, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

const char kRequest[] = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// One request over plain TCP; seconds to the whole reply, or -1 when none came by `wait`.
double ProbePlain(int port, double wait) {
    auto start = Clock::now();
    auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    int fd = Connect(port);
    ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    std::string in;
    char buffer[4096];
    while (WaitReadable(fd, deadline)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (in.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same over TLS (the server's own certificate is not checked: this only times).
double ProbeTls(SSL_CTX* context, int port, double wait) {
    auto start = Clock::now();
    int fd = Connect(port);
    timeval timeout{static_cast<time_t>(wait), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    std::string in;
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, kRequest, sizeof kRequest - 1) > 0) {
        char buffer[4096];
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
            in.append(buffer, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    ::close(fd);
    if (in.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A WebSocket on the status channel, upgraded; false when the server did not accept it.
bool OpenWebSocket(int fd) {
    const std::string upgrade =
        "GET /ws/status HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
        "13\r\n\r\n";
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    std::string in;
    char buffer[4096];
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (in.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, deadline)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in.append(buffer, static_cast<size_t>(n));
    }
    return in.rfind("HTTP/1.1 101", 0) == 0;
}

struct Program {
    pid_t pid = -1;
    int port = 0;
    ~Program() { Stop(); }
    void Stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

void Start(Program& p, const std::string& binary, const fs::path& data, bool tls, long softLimit) {
    int out[2];
    if (::pipe(out) != 0) Die("pipe");
    p.pid = ::fork();
    if (p.pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (std::FILE* err = std::fopen((data.string() + ".log").c_str(), "ab"))
            ::dup2(fileno(err), 2);
        if (softLimit > 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(softLimit);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<std::string> argv = {binary, "--port", "0", "--data", data.string()};
        if (tls) argv.push_back("--tls");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const std::string prefix = tls ? "https://127.0.0.1:" : "http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) Die("velk-devserver did not start: " + line);
    p.port = std::atoi(line.c_str() + prefix.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = VELK_DEVSERVER_BINARY;
    int probes = 5;
    double wait = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--devserver")
            binary = argv[i + 1];
        else if (arg == "--probes")
            probes = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--wait")
            wait = std::max(1.0, std::atof(argv[i + 1]));
        else
            Die("unknown option " + arg);
    }
    if (::access(binary.c_str(), X_OK) != 0) Die(binary + " not found: pass --devserver");
    ::signal(SIGPIPE, SIG_IGN);
    // The idle connections are descriptors of this process too.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    SSL_CTX* tlsContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(tlsContext, SSL_VERIFY_NONE, nullptr);

    fs::path dir = fs::temp_directory_path() / ("velk-bench-idle-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        int idle;
        bool tls;
        bool webSocket;
        long softLimit;
    };
    const Case cases[] = {
        {"1,100 idle TCP connections", 1100, false, false, 0},
        {"1,100 idle TLS connections (no handshake)", 1100, true, false, 0},
        {"1,024 idle WebSocket connections", 1024, false, true, 0},
        {"100 idle TCP connections, soft descriptor limit 128", 100, false, false, 128},
    };
    std::printf("GET /healthz on a fresh connection while idle clients hold connections\n");
    std::printf("%s, %d probes per case, each given up after %.0f s\n\n", binary.c_str(), probes,
                wait);
    std::printf("%-52s %10s %10s %8s\n", "", "first", "slowest", "goal");
    bool allMet = true;
    int index = 0;
    for (const Case& c : cases) {
        Program program;
        Start(program, binary, dir / ("data" + std::to_string(index++)), c.tls, c.softLimit);
        auto probe = [&] {
            return c.tls ? ProbeTls(tlsContext, program.port, wait)
                         : ProbePlain(program.port, wait);
        };
        if (probe() < 0) Die(std::string("no answer before the idle clients: ") + c.name);
        std::vector<int> idle;
        for (int i = 0; i < c.idle; ++i) {
            int fd = Connect(program.port);
            if (c.webSocket && !OpenWebSocket(fd)) {
                ::close(fd);
                continue;  // the server was full: it stays a listen-queue entry no more
            }
            idle.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> times;
        for (int i = 0; i < probes; ++i) times.push_back(probe());
        for (int fd : idle) ::close(fd);
        program.Stop();
        const double first = times.front();
        const bool failed = std::find(times.begin(), times.end(), -1.0) != times.end();
        const double slowest = failed ? -1 : *std::max_element(times.begin(), times.end());
        const bool met = !failed && slowest <= 1.0;
        allMet = allMet && met;
        auto show = [&](double t) {
            char text[32];
            if (t < 0)
                std::snprintf(text, sizeof text, ">%.0f s", wait);
            else
                std::snprintf(text, sizeof text, "%.3f s", t);
            return std::string(text);
        };
        std::printf("%-52s %10s %10s %8s%s\n", c.name, show(first).c_str(), show(slowest).c_str(),
                    "<=1 s", met ? "" : "  (missed)");
        std::fflush(stdout);
    }
    SSL_CTX_free(tlsContext);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return allMet ? 0 : 2;
}
