// Download time of the engine's HTTP client against curl's command line, in one run, on the
// same files from the same server over loopback: 3 MB and 30 MB of incompressible bytes. The
// client runs as velk-host runs it: pumped by a frame loop on the virtual clock, the body
// streamed to its file (and, for comparison, kept in memory). curl's time includes starting
// its process, a few milliseconds.
//   bench_engine_net_download [--rounds N] [--nginx PATH]
// The server is nginx when it is installed (see bench/devserver/README.md), otherwise the
// devserver's static files in this process. Goal: at most 1.05 of curl's time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "velk/bench/Loopback.h"
#include "velk/devserver/Server.h"
#include "velk/frame/FrameLoop.h"
#include "velk/net/HttpRequest.h"

// Handed to posix_spawn below, so a child process inherits this program's environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// std::exit does not unwind main, so the cleanup at its end is skipped and the temporary directory
// stays, with the logs that some messages point to.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_engine_net_download: %s\n", what.c_str());
    std::exit(1);
}

// Starts args[0] with stdout and stderr going to the log, and returns its pid, or -1 when the
// spawn fails. posix_spawn does not search PATH, so args[0] has to be a path. The caller waits for
// the child.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn call; the cast is there
    // because posix_spawn takes char* const[].
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both descriptors open the same file separately. O_APPEND keeps them from overwriting each
    // other, and lets successive curl runs share one log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper
// middle value: of 4 samples, index 2, the third smallest. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimeCurl(const std::string& url, const fs::path& out, const fs::path& log) {
    const auto start = Clock::now();
    pid_t pid = Spawn({"/usr/bin/curl", "-s", "-f", "-o", out.string(), url}, log);
    if (pid < 0) Die("cannot start curl");
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // With -f curl exits non-zero on an HTTP error status, so an error page is not timed as a
    // download.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("curl failed on " + url);
    return ms;
}

// An empty out path keeps the body in memory. The request advances only as the loop is stepped
// here, so the time includes the frame loop's own overhead.
double TimeVelk(velk::FrameLoop& loop, const std::string& url, const fs::path& out,
                size_t expected) {
    const auto start = Clock::now();
    auto req = velk::net::HttpRequest::Get(url);
    // The cap has to exceed the largest test file, 30 MiB against 64 MiB here.
    req->SetMaxResponseBytes(size_t{64} << 20);
    if (!out.empty()) req->SetDownloadFile(out.string());
    req->Send();
    while (!req->isDone()) loop.Step();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (req->isNetworkError() || req->responseCode() != 200)
        Die("velk failed on " + url + ": " + req->error());
    if (req->downloadedBytes() != expected) Die("velk got a short body from " + url);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string nginx = "/usr/sbin/nginx";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        // At least 3 rounds; text that is not a number gives 0 from atoi and so also becomes 3.
        if (arg == "--rounds")
            rounds = std::max(3, std::atoi(argv[i + 1]));
        else if (arg == "--nginx")
            nginx = argv[i + 1];
        else
            Die("unknown option " + arg);
    }
    if (::access("/usr/bin/curl", X_OK) != 0) Die("/usr/bin/curl not found (apt-get install curl)");
    const fs::path dir =
        fs::temp_directory_path() / ("velk-bench-download-" + std::to_string(::getpid()));
    fs::create_directories(dir / "www" / "static");
    // nginx started as root runs its workers under another account, which needs read and search
    // permission on these directories.
    for (const fs::path& p : {dir, dir / "www", dir / "www" / "static"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    struct File {
        std::string name;
        size_t size;
    };
    const std::vector<File> files = {{"3mb.bin", size_t{3} << 20}, {"30mb.bin", size_t{30} << 20}};
    // The fixed seed produces the same bytes in every run.
    std::mt19937_64 rng(7);
    for (const auto& f : files) {
        std::string bytes(f.size, '\0');
        // Both sizes are multiples of 8, so the loop leaves no zero tail.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a server reads it.
        std::ofstream(dir / "www" / "static" / f.name, std::ios::binary) << bytes;
    }

    std::string origin, server;
    pid_t nginxPid = -1;
    std::unique_ptr<velk::devserver::Server> devserver;
    if (::access(nginx.c_str(), X_OK) == 0) {
        const int port = velk::bench::FreeLoopbackPort();
        if (port == 0) Die("no free port");
        // "daemon off" keeps nginx in the foreground, so the spawned pid is the master process
        // that is signalled and waited for at the end.
        std::ofstream(dir / "nginx.conf")
            << "worker_processes 2;\ndaemon off;\npid " << (dir / "nginx.pid").string()
            << ";\nerror_log " << (dir / "nginx-error.log").string()
            << ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
            << "  sendfile on;\n  server { listen 127.0.0.1:" << port << "; root "
            << (dir / "www").string() << "; }\n}\n";
        nginxPid = Spawn({nginx, "-e", (dir / "nginx-error.log").string(), "-p", dir.string(), "-c",
                          (dir / "nginx.conf").string()},
                         dir / "nginx.log");
        if (!velk::bench::WaitForLoopbackPort(port))
            Die("nginx did not start (see " + (dir / "nginx-error.log").string() + ")");
        origin = "http://127.0.0.1:" + std::to_string(port);
        server = "nginx";
    } else {
        velk::devserver::Options o;
        o.dataDir = (dir / "devserver").string();
        // nginx has www as its root while the devserver gets www/static itself; the same /static/
        // URLs are used with both.
        o.staticDir = (dir / "www" / "static").string();
        o.logRequests = false;
        devserver = std::make_unique<velk::devserver::Server>(o);
        std::string error;
        if (!devserver->Start(&error)) Die("the devserver did not start: " + error);
        origin = devserver->baseUrl();
        server = "velk-devserver (nginx not installed)";
    }

    velk::FrameLoop loop(velk::FrameLoop::Clock::Virtual);
    std::printf(
        "GET over loopback from %s, median of %d rounds each, curl and the client alternating\n"
        "(the machine may be shared: run it more than once)\n\n",
        server.c_str(), rounds);
    std::printf("%-9s %10s %14s %14s %12s %12s %6s\n", "file", "curl ms", "velk file ms",
                "velk mem ms", "file/curl", "mem/curl", "goal");
    bool met = true;
    for (const auto& f : files) {
        const std::string url = origin + "/static/" + f.name;
        // Files above 10 MiB get half the rounds, but at least 3: 15 becomes 7, and 3 stays 3.
        const int n = f.size > (size_t{10} << 20) ? std::max(3, rounds / 2) : rounds;
        std::vector<double> curl, toFile, toMemory;
        TimeCurl(url, dir / "warm", dir / "curl.log");  // first touch of the file and the server
        TimeVelk(loop, url, {}, f.size);
        for (int i = 0; i < n; ++i) {
            fs::remove(dir / "curl.out");
            fs::remove(dir / "velk.out");
            // Swapping the order each round keeps either client from always running second, on
            // whatever state the other left.
            if (i % 2 == 0) {
                curl.push_back(TimeCurl(url, dir / "curl.out", dir / "curl.log"));
                toFile.push_back(TimeVelk(loop, url, dir / "velk.out", f.size));
            } else {
                toFile.push_back(TimeVelk(loop, url, dir / "velk.out", f.size));
                curl.push_back(TimeCurl(url, dir / "curl.out", dir / "curl.log"));
            }
            toMemory.push_back(TimeVelk(loop, url, {}, f.size));
        }
        // TimeVelk checked the received byte count; this checks what reached the disk, for the
        // last round's file.
        if (fs::file_size(dir / "velk.out") != f.size) Die("the streamed file is short");
        const double c = Median(curl), v = Median(toFile), m = Median(toMemory);
        std::printf("%-9s %10.2f %14.2f %14.2f %12.3f %12.3f %6s\n", f.name.c_str(), c, v, m, v / c,
                    m / c, "<=1.05");
        // Only the streamed download counts, and one miss on either file decides the result: 41 ms
        // against 40 is 1.025 and passes, 43 against 40 is 1.075 and misses.
        met = met && v / c <= 1.05;
    }
    // SIGQUIT asks nginx for a graceful exit. Waiting for it comes before remove_all, so it is no
    // longer using the directory when that is deleted.
    if (nginxPid > 0) {
        ::kill(nginxPid, SIGQUIT);
        waitpid(nginxPid, nullptr, 0);
    }
    devserver.reset();
    fs::remove_all(dir);
    // A missed goal is only printed; the exit status is still 0, while failures leave through Die
    // with 1.
    std::printf("\n%s\n", met ? "goal met" : "goal missed");
    return 0;
}
