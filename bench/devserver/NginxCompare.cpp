// velk-devserver against nginx on the same files over loopback, both as whole processes of
// their own, both logging every request, driven by wrk (a load generator neither side wrote):
//   - a 1 MiB file over one keep-alive connection (wrk -t1 -c1), the rate one client sees;
//   - a 1 KiB file over 64 connections (wrk -t4 -c64), the rate under parallel load.
// Each side runs at its recommended settings: nginx with one worker per core, sendfile,
// tcp_nopush and its default access log; velk-devserver with its defaults (one I/O thread per
// core, a log line per request). Runs alternate between the two (devserver, nginx, devserver,
// ...), at least five each; the report gives the median and the spread (lowest to highest)
// of requests per second and of the 99th-percentile latency, and the ratio of the medians.
// After the comparison: the devserver's cost per request from its start (around request 1,000
// and 15,000 of its first 20,000 on one connection) and its resident memory before and after 60
// POSTs of 8 MB.
//
//   bench_devserver_nginx [--devserver PATH] [--nginx PATH] [--wrk PATH] [--runs N]
//                         [--seconds S]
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

struct WrkRun {
    double perSecond = 0;
    double p99Millis = 0;
};

// Runs wrk and reads its requests per second and 99th-percentile latency.
WrkRun RunWrk(const std::string& wrk, int threads, int connections, int seconds,
              const std::string& url) {
    const std::string command = wrk + " -t" + std::to_string(threads) + " -c" +
                                std::to_string(connections) + " -d" + std::to_string(seconds) +
                                "s --latency " + url + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) Die("cannot run " + wrk);
    WrkRun run;
    std::string all;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        all += line;
        char unit[8] = {};
        double value = 0;
        if (std::sscanf(line, " Requests/sec: %lf", &value) == 1) run.perSecond = value;
        if (std::sscanf(line, " 99%% %lf%7s", &value, unit) == 2) {
            const std::string u = unit;
            run.p99Millis = u == "us" ? value / 1000 : u == "s" ? value * 1000 : value;
        }
        if (std::strstr(line, "Non-2xx") || std::strstr(line, "Socket errors"))
            Die("wrk saw failed requests:\n" + all);
    }
    if (::pclose(out) != 0 || run.perSecond <= 0) Die("wrk failed:\n" + all);
    return run;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    Spread out;
    out.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    out.low = values.front();
    out.high = values.back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string devserver = VELK_DEVSERVER_BINARY;
    std::string nginx = "/usr/sbin/nginx";
    std::string wrk = "/usr/bin/wrk";
    int runs = 7;
    int seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--devserver")
            devserver = argv[i + 1];
        else if (arg == "--nginx")
            nginx = argv[i + 1];
        else if (arg == "--wrk")
            wrk = argv[i + 1];
        else if (arg == "--runs")
            runs = std::max(5, std::atoi(argv[i + 1]));
        else if (arg == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else
            Die("unknown option " + arg);
    }
    if (::access(nginx.c_str(), X_OK) != 0)
        Die(nginx + " not found: run scripts/setup (see bench/devserver/README.md)");
    if (::access(wrk.c_str(), X_OK) != 0) Die(wrk + " not found: run scripts/setup");
    if (::access(devserver.c_str(), X_OK) != 0)
        Die(devserver + " not found: build velk-devserver or pass --devserver");

    fs::path dir = fs::temp_directory_path() / ("velk-bench-nginx-" + std::to_string(::getpid()));
    fs::create_directories(dir / "www" / "static");
    // nginx's workers run as another user when started by root: they must read the files.
    for (const fs::path& p : {dir, dir / "www", dir / "www" / "static"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    {
        std::ofstream small(dir / "www" / "static" / "small.txt", std::ios::binary);
        for (int i = 0; i < 1024; ++i) small << static_cast<char>('a' + i % 26);
        std::ofstream large(dir / "www" / "static" / "large.bin", std::ios::binary);
        uint32_t seed = 1;
        for (int i = 0; i < (1 << 20); ++i)
            large << static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    }

    const int nginxPort = velk::bench::FreeLoopbackPort();
    if (nginxPort == 0) Die("no free port");
    {
        // nginx's recommended settings for static files; everything else at its defaults.
        std::ofstream conf(dir / "nginx.conf");
        conf << "worker_processes auto;\ndaemon off;\npid " << (dir / "nginx.pid").string()
             << ";\nerror_log " << (dir / "nginx-error.log").string() << ";\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  sendfile on;\n  tcp_nopush on;\n"
             << "  access_log " << (dir / "nginx-access.log").string() << ";\n"
             << "  server { listen 127.0.0.1:" << nginxPort << "; root " << (dir / "www").string()
             << "; }\n}\n";
    }
    Process nginxProcess, devserverProcess;
    Spawn(nginxProcess,
          {nginx, "-e", (dir / "nginx-error.log").string(), "-p", dir.string(), "-c",
           (dir / "nginx.conf").string()},
          dir / "nginx-stderr.log", nullptr);
    if (!velk::bench::WaitForLoopbackPort(nginxPort))
        Die("nginx did not start (see " + (dir / "nginx-error.log").string() + ")");
    std::string base;
    Spawn(devserverProcess,
          {devserver, "--port", "0", "--data", (dir / "devserver-data").string(), "--static",
           (dir / "www" / "static").string()},
          dir / "devserver.log", &base);
    if (base.rfind("http://127.0.0.1:", 0) != 0) Die("velk-devserver did not start");
    const int devPort = std::atoi(base.c_str() + 17);

    // The devserver's first 20,000 requests from its start, one at a time.
    const std::string small = "/static/small.txt";
    Sequential first = RunSequential(devPort, small, 20000);

    std::printf(
        "velk-devserver (%s, defaults) against nginx (%s, worker_processes auto, sendfile, "
        "tcp_nopush), both whole processes logging every request, wrk %ds per run, %d "
        "alternating runs each; machine has %u cores and may be shared\n\n",
        devserver.c_str(), nginx.c_str(), seconds, runs, std::thread::hardware_concurrency());
    struct Case {
        const char* name;
        const char* path;
        int threads, connections;
        const char* goal;
    };
    const Case cases[] = {
        {"1 MiB file, 1 keep-alive connection (wrk -t1 -c1)", "/static/large.bin", 1, 1, ">=1.0"},
        {"1 KiB file, 64 connections (wrk -t4 -c64)", "/static/small.txt", 4, 64, ">=1.0"},
    };
    for (const Case& c : cases) {
        std::vector<double> devRate, nginxRate, devP99, nginxP99;
        for (int r = 0; r < runs; ++r) {
            WrkRun d = RunWrk(wrk, c.threads, c.connections, seconds,
                              "http://127.0.0.1:" + std::to_string(devPort) + c.path);
            WrkRun n = RunWrk(wrk, c.threads, c.connections, seconds,
                              "http://127.0.0.1:" + std::to_string(nginxPort) + c.path);
            devRate.push_back(d.perSecond);
            devP99.push_back(d.p99Millis);
            nginxRate.push_back(n.perSecond);
            nginxP99.push_back(n.p99Millis);
        }
        const Spread dr = SpreadOf(devRate), nr = SpreadOf(nginxRate), dp = SpreadOf(devP99),
                     np = SpreadOf(nginxP99);
        std::printf("%s\n", c.name);
        std::printf(
            "  requests/s  devserver %9.0f (%.0f-%.0f)   nginx %9.0f (%.0f-%.0f)   ratio "
            "%.2f (goal %s)\n",
            dr.median, dr.low, dr.high, nr.median, nr.low, nr.high, dr.median / nr.median, c.goal);
        std::printf("  p99 latency devserver %7.2f ms (%.2f-%.2f)   nginx %7.2f ms (%.2f-%.2f)\n\n",
                    dp.median, dp.low, dp.high, np.median, np.low, np.high);
        std::fflush(stdout);
    }

    auto rate = [&](size_t from, size_t to) {
        double micros = 0;
        for (size_t i = from; i < to; ++i) micros += first.micros[i];
        return static_cast<double>(to - from) / (micros * 1e-6);
    };
    std::printf(
        "devserver, one connection, from its start: %.0f/s over requests 1-5,000, %.0f/s "
        "over 15,001-20,000 (ratio %.2f); median latency %.0f us around request 1,000, %.0f us "
        "around request 15,000\n",
        rate(0, 5000), rate(15000, 20000), rate(15000, 20000) / rate(0, 5000),
        MedianAround(first.micros, 1000), MedianAround(first.micros, 15000));

    // Memory: 60 POSTs of 8 MB (a body the task backend refuses; it is read whole all the same).
    long before = RssKiB(devserverProcess.pid);
    {
        Connection connection(devPort);
        const std::string body(8u << 20, 'x');
        const std::string request =
            "POST /api1/Task/saveForm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/octet-stream\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        for (int i = 0; i < 60; ++i)
            if (connection.Exchange(request) == 0) Die("a POST failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long after = RssKiB(devserverProcess.pid);
    std::printf("devserver resident memory: %.1f MB before, %.1f MB after 60 POSTs of 8 MB\n",
                before / 1024.0, after / 1024.0);

    devserverProcess.Stop();
    nginxProcess.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
