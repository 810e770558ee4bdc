// Throughput of velk-devserver against nginx serving the same small static file over loopback,
// in one run: one keep-alive connection (sequential) and 64 connections in parallel, with the
// ratios printed against the goals (>= 1.0 in parallel, >= 0.8 sequentially). The devserver's
// first 20,000 requests from its start give the median latency around request 1,000 and 15,000;
// the rounds after them show whether its throughput stays flat. Last, the devserver's resident
// memory before and after 60 POSTs of 8 MB.
//
//   bench_devserver_nginx [--devserver PATH] [--nginx PATH] [--rounds N]
//
// Both servers run as their own processes with 4 threads each (the devserver's I/O threads,
// nginx worker processes) and both log every request to a file. The rounds alternate between
// the two servers and the best round of each counts, so that load from elsewhere on a shared
// machine touches both alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velk/bench/Loopback.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the whole program with exit code 1, even from a worker thread, because a partial run gives
// no fair comparison.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_devserver_nginx: %s\n", what.c_str());
    std::exit(1);
}

// A blocking HTTP/1.1 keep-alive connection to 127.0.0.1:port.
class Connection {
public:
    explicit Connection(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Without TCP_NODELAY a small request could be held back until earlier data is
        // acknowledged, which would distort the latencies.
        int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port and the address must be in network byte order.
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            Die("cannot connect to port " + std::to_string(port));
    }
    ~Connection() { ::close(_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one request and reads its reply; returns the status (0 on a broken connection).
    int Exchange(const std::string& request) {
        // send may accept only part of the data, which matters for the 8 MB POSTs, so the loop
        // goes on from the first unsent byte. MSG_NOSIGNAL turns a closed peer into an error
        // result instead of a SIGPIPE that would end the program.
        for (size_t sent = 0; sent < request.size();) {
            ssize_t n = ::send(_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            sent += static_cast<size_t>(n);
        }
        // Reads until the blank line that ends the headers has arrived; one recv may bring less
        // than the headers or part of the body as well.
        size_t headerEnd;
        while ((headerEnd = _in.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return 0;
        // The text "HTTP/1.1 " is 9 characters long, so the status digits start at index 9.
        int status = std::atoi(_in.c_str() + 9);
        // Only Content-Length is understood: a reply without it is taken to have no body.
        size_t length = 0;
        std::string head = _in.substr(0, headerEnd);
        // Header names are case-insensitive, so the search runs on a lower-cased copy while _in
        // keeps the original bytes.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break stops a match inside a longer header name. The searched text is
        // 17 characters long, so the number is parsed from there, and strtoul skips the space
        // before it.
        if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        while (_in.size() < headerEnd + 4 + length)
            if (!Fill()) return 0;
        // Removes exactly one reply, so the next call starts at a status line. With 200 bytes of
        // headers and a 1,024-byte body that is 200 + 4 + 1,024 = 1,228 bytes.
        _in.erase(0, headerEnd + 4 + length);
        return status;
    }

private:
    bool Fill() {
        char buffer[65536];
        ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
        // Zero means that the peer closed the connection and a negative value is an error; both
        // end the exchange.
        if (n <= 0) return false;
        _in.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int _fd = -1;
    // Bytes received but not yet used up by a reply; they carry over between calls of Fill and
    // Exchange.
    std::string _in;
};

std::string Get(const std::string& path) {
    // HTTP/1.1 keeps the connection open unless a side asks to close it, so no Connection header
    // is needed.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
}

struct Sequential {
    double perSecond = 0;
    std::vector<double> micros;  // latency of every request
};

// Sends the requests one after another on a single connection. The connection is opened before the
// clock starts, so the connect time is not counted.
Sequential RunSequential(int port, const std::string& path, int requests) {
    Connection connection(port);
    const std::string request = Get(path);
    Sequential out;
    // Reserving up front keeps vector growth out of the measured loop.
    out.micros.reserve(static_cast<size_t>(requests));
    auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        auto t0 = Clock::now();
        if (connection.Exchange(request) != 200) Die("a sequential request failed");
        out.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    out.perSecond = requests / std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

// Each thread opens its own connection, reports ready and spins until go is set. The clock
// therefore covers requests only, not thread starts or connects.
double RunParallel(int port, const std::string& path, int connections, int perConnection) {
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            Connection connection(port);
            const std::string request = Get(path);
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < perConnection; ++i)
                if (connection.Exchange(request) != 200) {
                    // A thread gives up at its first failed request. The run is rejected after the
                    // join, so the rate below can count each planned request as done.
                    ++failed;
                    return;
                }
        });
    }
    while (ready < connections) std::this_thread::yield();
    // The clock is read before the gate opens, so no request can start untimed.
    auto start = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) Die("parallel requests failed");
    // For 64 connections with 300 requests each, 19,200 requests in 0.5 seconds give 38,400 per
    // second.
    return connections * static_cast<double>(perConnection) / seconds;
}

// Median latency of requests [at - 250, at + 250).
double MedianAround(const std::vector<double>& micros, size_t at) {
    // Both ends are clamped, the lower one because size_t cannot go below zero. For at = 1,000 the
    // window covers indexes 750 to 1,249. The vector must reach past the start of the window,
    // since an empty one has no median.
    size_t from = at > 250 ? at - 250 : 0, to = std::min(micros.size(), at + 250);
    std::vector<double> window(micros.begin() + static_cast<std::ptrdiff_t>(from),
                               micros.begin() + static_cast<std::ptrdiff_t>(to));
    // nth_element puts only the middle value in its place, which is cheaper than a full sort. With
    // 500 values that is index 250, the upper of the two middle ones.
    std::nth_element(window.begin(),
                     window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2), window.end());
    return window[window.size() / 2];
}

// Owns one child process; the destructor ends it if Stop has not been called.
struct Process {
    pid_t pid = -1;
    ~Process() { Stop(); }
    void Stop() {
        // The guard makes a second Stop harmless. It also matters because kill treats 0 and -1 as
        // whole groups of processes.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // Waiting reaps the child and makes sure it has ended before the caller goes on, for
        // example to delete its files.
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

// Starts a program; when `firstLine` is given, its standard output's first line goes there.
void Spawn(Process& p, const std::vector<std::string>& argv, const fs::path& stderrFile,
           std::string* firstLine) {
    // The pipe carries the child's standard output back to the parent.
    int out[2];
    if (::pipe(out) != 0) Die("pipe");
    p.pid = ::fork();
    if (p.pid == 0) {
        ::dup2(out[1], 1);
        // Append mode keeps what the file already holds.
        FILE* err = std::fopen(stderrFile.c_str(), "ab");
        if (err) ::dup2(fileno(err), 2);
        ::close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv expects the argument list to end with a null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only if execv failed. _Exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        std::_Exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end, so a child that dies without a line gives end of
    // file here instead of an endless wait.
    if (firstLine) {
        // Reading one byte at a time stops exactly at the line break, which is not stored.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') firstLine->push_back(c);
    }
    ::close(out[0]);
}

// Reads the resident size from Linux's /proc, where VmRSS is given in units of 1,024 bytes. The
// result is -1 if the file or the entry cannot be read.
long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string devserver = VELK_DEVSERVER_BINARY;
    std::string nginx = "/usr/sbin/nginx";
    int rounds = 3;
    // Options come as pairs of name and value, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--devserver")
            devserver = argv[i + 1];
        else if (arg == "--nginx")
            nginx = argv[i + 1];
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else
            Die("unknown option " + arg);
    }
    // Both programs are checked before a directory or process is created.
    if (::access(nginx.c_str(), X_OK) != 0)
        Die(nginx + " not found: apt-get install nginx-light (see bench/devserver/README.md)");
    if (::access(devserver.c_str(), X_OK) != 0)
        Die(devserver + " not found: build velk-devserver or pass --devserver");

    // The process id in the name separates runs that happen at the same time.
    fs::path dir = fs::temp_directory_path() / ("velk-bench-nginx-" + std::to_string(::getpid()));
    fs::create_directories(dir / "www" / "static");
    // nginx's workers run as another user when started by root: they must read the file.
    for (const fs::path& p : {dir, dir / "www", dir / "www" / "static"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    {
        // The block closes the file, so all 1,024 bytes are on disk before a server reads them.
        std::ofstream file(dir / "www" / "static" / "small.txt", std::ios::binary);
        for (int i = 0; i < 1024; ++i) file << static_cast<char>('a' + i % 26);
    }
    const std::string path = "/static/small.txt";
    const int threads = 4;  // the devserver's default number of I/O threads

    // nginx needs a fixed port in its configuration, so a free one is chosen first. The devserver
    // is given port 0 instead and reports its own.
    const int nginxPort = velk::bench::FreeLoopbackPort();
    if (nginxPort == 0) Die("no free port");
    {
        std::ofstream conf(dir / "nginx.conf");
        // With the daemon mode off, nginx stays the direct child, so the stored pid is the one to
        // signal and wait for. The high keepalive_requests keeps nginx from closing a connection
        // during the 5,000 requests that a sequential round sends over it.
        conf << "worker_processes " << threads << ";\ndaemon off;\npid "
             << (dir / "nginx.pid").string() << ";\nerror_log "
             << (dir / "nginx-error.log").string() << ";\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log " << (dir / "nginx-access.log").string() << ";\n"
             << "  keepalive_requests 1000000;\n"
             << "  server { listen 127.0.0.1:" << nginxPort << "; root " << (dir / "www").string()
             << "; }\n}\n";
    }
    Process nginxProcess, devserverProcess;
    Spawn(nginxProcess,
          {nginx, "-e", (dir / "nginx-error.log").string(), "-p", dir.string(), "-c",
           (dir / "nginx.conf").string()},
          dir / "nginx-stderr.log", nullptr);
    // nginx prints no address to wait for, so its port is probed until it answers.
    if (!velk::bench::WaitForLoopbackPort(nginxPort))
        Die("nginx did not start (see " + (dir / "nginx-error.log").string() + ")");
    std::string base;
    // Spawn returns once the first output line is in, and that line holds the base address with
    // the chosen port.
    Spawn(devserverProcess,
          {devserver, "--port", "0", "--data", (dir / "devserver-data").string(), "--static",
           (dir / "www" / "static").string()},
          dir / "devserver.log", &base);
    if (base.rfind("http://127.0.0.1:", 0) != 0) Die("velk-devserver did not start");
    // The prefix checked above is 17 characters long, so the port digits start at index 17.
    const int devPort = std::atoi(base.c_str() + 17);

    std::printf(
        "GET of a 1,024-byte file over loopback, 4 server threads each (machine may be "
        "shared)\n\n");
    // The devserver's first 20,000 requests, one at a time.
    Sequential first = RunSequential(devPort, path, 20000);
    // Rate over the requests [from, to), from the sum of their latencies: 5,000 requests that took
    // 250,000 microseconds together give 20,000 per second.
    auto rate = [&](size_t from, size_t to) {
        double micros = 0;
        for (size_t i = from; i < to; ++i) micros += first.micros[i];
        return static_cast<double>(to - from) / (micros * 1e-6);
    };
    double devSeq = 0, nginxSeq = 0, devPar = 0, nginxPar = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round gives both servers the same four loads in turn, and max keeps the best figure
        // of each.
        devSeq = std::max(devSeq, RunSequential(devPort, path, 5000).perSecond);
        nginxSeq = std::max(nginxSeq, RunSequential(nginxPort, path, 5000).perSecond);
        devPar = std::max(devPar, RunParallel(devPort, path, 64, 300));
        nginxPar = std::max(nginxPar, RunParallel(nginxPort, path, 64, 300));
    }
    std::printf("%-40s %12s %12s %7s %6s\n", "", "devserver", "nginx", "ratio", "goal");
    std::printf("%-40s %10.0f/s %10.0f/s %7.2f %6s\n", "sequential (1 connection)", devSeq,
                nginxSeq, devSeq / nginxSeq, ">=0.8");
    std::printf("%-40s %10.0f/s %10.0f/s %7.2f %6s\n", "parallel (64 connections)", devPar,
                nginxPar, devPar / nginxPar, ">=1.0");
    // A ratio near 1 means that the later requests were served as fast as the first ones.
    std::printf(
        "\ndevserver, one connection, from its start: %.0f/s over requests 1-5,000, %.0f/s "
        "over 15,001-20,000 (ratio %.2f)\n",
        rate(0, 5000), rate(15000, 20000), rate(15000, 20000) / rate(0, 5000));
    std::printf(
        "devserver median latency: %.0f us around request 1,000, %.0f us around request "
        "15,000\n",
        MedianAround(first.micros, 1000), MedianAround(first.micros, 15000));
    std::printf(
        "the rounds above ran after the first 20,000 requests (%d rounds of %d requests "
        "each)\n",
        rounds, 5000 + 64 * 300);

    // Memory: 60 POSTs of 8 MB (a body the task backend refuses; it is read whole all the same).
    long before = RssKiB(devserverProcess.pid);
    {
        Connection connection(devPort);
        // The shift gives 8 x 1,048,576 = 8,388,608 bytes. The request is built once and sent 60
        // times over one connection.
        const std::string body(8u << 20, 'x');
        const std::string request =
            "POST /api1/Task/saveForm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/octet-stream\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        // Only a broken connection, status 0, ends the run here; a refusal by the server still
        // counts as an answer.
        for (int i = 0; i < 60; ++i)
            if (connection.Exchange(request) == 0) Die("a POST failed");
    }
    // The block above has closed the connection; the pause gives the server time to let go of it
    // before its memory is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = RssKiB(devserverProcess.pid);
    std::printf("devserver resident memory: %.1f MB before, %.1f MB after 60 POSTs of 8 MB\n",
                before / 1024.0, after / 1024.0);

    // Both servers write their logs into the directory, so they are stopped before it is removed.
    devserverProcess.Stop();
    nginxProcess.Stop();
    std::error_code ec;
    // With an error_code a failed clean-up does not throw, and the finished benchmark still
    // returns 0.
    fs::remove_all(dir, ec);
    return 0;
}
