// Download time of the engine's HTTP client against curl's command line, both as whole
// processes on the same files from the same server over loopback: 3 MB and 30 MB of
// incompressible bytes. The client side is bench_engine_net_get (beside this program), one GET
// pumped by a frame loop on the virtual clock, the body streamed to its file or kept in memory;
// the peer is `curl -s -f -o FILE URL` at its defaults (to /dev/null for the in-memory case,
// curl having no memory sink). Each figure is the wall time from starting the process to its
// exit, median and spread (min-max) of N runs each, the two sides alternating.
//   bench_engine_net_download [--rounds N] [--nginx PATH] [--client PATH]  (N >= 5, default 11)
// The server is nginx when it is installed (see bench/devserver/README.md), otherwise the
// devserver's static files in this process. Goal: at most 0.9 of curl's time, to file and to
// memory.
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

// Handed to posix_spawn below, so a child process inherits this program's environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The server started here and the work folder, so that a failed run leaves neither behind.
pid_t g_nginx = -1;
fs::path g_dir;

void StopServer() {
    if (g_nginx > 0) {
        ::kill(g_nginx, SIGQUIT);
        waitpid(g_nginx, nullptr, 0);
        g_nginx = -1;
    }
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_engine_net_download: %s\n", what.c_str());
    StopServer();
    std::error_code ec;
    if (!g_dir.empty()) fs::remove_all(g_dir, ec);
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

// Wall time of one whole process, from its start to its exit; dies unless it exits with 0.
double TimeProcess(const std::vector<std::string>& args, const fs::path& log) {
    const auto start = Clock::now();
    pid_t pid = Spawn(args, log);
    if (pid < 0) Die("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die(args[0] + " failed on " + args.back() + " (see " + log.string() + ")");
    return ms;
}

struct Stats {
    double median, min, max;
};
Stats Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    std::string nginx = "/usr/sbin/nginx";
    std::string client =
        (fs::canonical("/proc/self/exe").parent_path() / "bench_engine_net_get").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds")
            rounds = std::max(5, std::atoi(argv[i + 1]));
        else if (arg == "--nginx")
            nginx = argv[i + 1];
        else if (arg == "--client")
            client = argv[i + 1];
        else
            Die("unknown option " + arg);
    }
    if (::access("/usr/bin/curl", X_OK) != 0) Die("/usr/bin/curl not found (apt-get install curl)");
    if (::access(client.c_str(), X_OK) != 0) Die(client + " not found (build it beside this)");
    const fs::path dir =
        fs::temp_directory_path() / ("velk-bench-download-" + std::to_string(::getpid()));
    g_dir = dir;
    fs::create_directories(dir / "www" / "static");
    for (const fs::path& p : {dir, dir / "www", dir / "www" / "static"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    struct File {
        std::string name;
        size_t size;
    };
    const std::vector<File> files = {{"3mb.bin", size_t{3} << 20}, {"30mb.bin", size_t{30} << 20}};
    std::mt19937_64 rng(7);
    for (const auto& f : files) {
        std::string bytes(f.size, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
        std::ofstream out(dir / "www" / "static" / f.name, std::ios::binary);
        if (!(out << bytes) || !out.flush()) Die("cannot write the sample files (disk full?)");
    }

    std::string origin, server;
    std::unique_ptr<velk::devserver::Server> devserver;
    if (::access(nginx.c_str(), X_OK) == 0) {
        const int port = velk::bench::FreeLoopbackPort();
        if (port == 0) Die("no free port");
        std::ofstream(dir / "nginx.conf")
            << "worker_processes 2;\ndaemon off;\npid " << (dir / "nginx.pid").string()
            << ";\nerror_log " << (dir / "nginx-error.log").string()
            << ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
            << "  sendfile on;\n  server { listen 127.0.0.1:" << port << "; root "
            << (dir / "www").string() << "; }\n}\n";
        g_nginx = Spawn({nginx, "-e", (dir / "nginx-error.log").string(), "-p", dir.string(), "-c",
                         (dir / "nginx.conf").string()},
                        dir / "nginx.log");
        if (!velk::bench::WaitForLoopbackPort(port))
            Die("nginx did not start (see " + (dir / "nginx-error.log").string() + ")");
        origin = "http://127.0.0.1:" + std::to_string(port);
        server = "nginx";
    } else {
        velk::devserver::Options o;
        o.dataDir = (dir / "devserver").string();
        o.staticDir = (dir / "www" / "static").string();
        o.logRequests = false;
        devserver = std::make_unique<velk::devserver::Server>(o);
        std::string error;
        if (!devserver->Start(&error)) Die("the devserver did not start: " + error);
        origin = devserver->baseUrl();
        server = "velk-devserver (nginx not installed)";
    }

    std::printf(
        "GET over loopback from %s: whole processes, wall time from start to exit in ms,\n"
        "median [min-max] of %d runs each, curl and the client alternating (the machine may be\n"
        "shared: run it more than once)\n\n",
        server.c_str(), rounds);
    std::printf("%-9s %-6s %24s %24s %7s %6s\n", "file", "sink", "curl", "velk", "ratio", "goal");
    bool met = true;
    auto cell = [](const Stats& st) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", st.median, st.min, st.max);
        return std::string(text);
    };
    for (const auto& f : files) {
        const std::string url = origin + "/static/" + f.name;
        for (const bool toFile : {true, false}) {
            const fs::path curlOut = toFile ? dir / "curl.out" : fs::path("/dev/null");
            const std::vector<std::string> curlArgs = {"/usr/bin/curl",  "-s", "-f", "-o",
                                                       curlOut.string(), url};
            std::vector<std::string> velkArgs = {client, url};
            if (toFile) velkArgs.insert(velkArgs.end(), {"--out", (dir / "velk.out").string()});
            // First touch of the file, the server and the programs.
            TimeProcess(curlArgs, dir / "curl.log");
            TimeProcess(velkArgs, dir / "velk.log");
            std::vector<double> curl, velk;
            for (int i = 0; i < rounds; ++i) {
                fs::remove(dir / "curl.out");
                fs::remove(dir / "velk.out");
                if (i % 2 == 0) {
                    curl.push_back(TimeProcess(curlArgs, dir / "curl.log"));
                    velk.push_back(TimeProcess(velkArgs, dir / "velk.log"));
                } else {
                    velk.push_back(TimeProcess(velkArgs, dir / "velk.log"));
                    curl.push_back(TimeProcess(curlArgs, dir / "curl.log"));
                }
            }
            std::error_code ec;
            if (toFile && fs::file_size(dir / "velk.out", ec) != f.size)
                Die("the streamed file is short");
            const Stats c = Summary(curl), v = Summary(velk);
            std::printf("%-9s %-6s %24s %24s %7.3f %6s\n", f.name.c_str(),
                        toFile ? "file" : "memory", cell(c).c_str(), cell(v).c_str(),
                        v.median / c.median, "<=0.9");
            met = met && v.median / c.median <= 0.9;
        }
    }
    StopServer();
    devserver.reset();
    fs::remove_all(dir);
    std::printf("\n%s\n", met ? "goal met" : "goal missed");
    return 0;
}
