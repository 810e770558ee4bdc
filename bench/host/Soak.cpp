// Soak of one velk-host run against the local services: avatar generate-and-destroy cycles
// (the customise view builds avatar 1001, the create-avatar view replaces it and the avatar
// goes), then scene switches between the two views. Resident memory is read after the first
// 100 cycles (or the first cycle when fewer are asked for) and at the end, through a script
// step of this program ({"rss": NAME}).
//   bench_host_soak [--cycles N] [--switches N]      (defaults 1,000 and 10,000)
// Goal: the end within 2 % of the first figure. Build it in a Release build.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "velk/host/runner/ScriptRunner.h"

namespace {

// Counts the lines of the host's output that hold `needle`, keeping none of them: a soak of
// thousands of views would otherwise measure its own growing copy of that output.
class LineCounter : public std::streambuf {
public:
    explicit LineCounter(std::string needle) : _needle(std::move(needle)) {}
    size_t count() const { return _count; }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (c == '\n') {
            if (_line.find(_needle) != std::string::npos) ++_count;
            _line.clear();
        } else if (_line.size() < 4096) {
            _line.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    std::string _needle, _line;
    size_t _count = 0;
};

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::string Token(const std::string& scene) {
    return R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": ")" +
           scene + R"(", "avatar_id": "1001"}}})" + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 1000, switches = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--cycles")
            cycles = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--switches")
            switches = std::max(0, std::atoi(argv[i + 1]));
    }
    std::ostringstream script;
    // A switch is honoured one second after the last one: each view stays 1.1 s.
    for (int c = 0; c < cycles; ++c) {
        script << Token("customize") << R"({"until": "from_unity_load_complete", "timeout": 60})"
               << "\n"
               << R"({"wait": 1.1})"
               << "\n"
               << Token("init") << R"({"wait": 1.1})"
               << "\n";
        if (c + 1 == std::min(cycles, 100))
            script << R"({"rss": "first"})"
                   << "\n";
    }
    for (int s = 0; s < switches; ++s)
        script << Token(s % 2 ? "init" : "customize") << R"({"wait": 1.1})"
               << "\n";
    script << R"({"rss": "end"})"
           << "\n";

    std::map<std::string, long> rss;
    const std::string data =
        (std::filesystem::temp_directory_path() / ("velk-soak-" + std::to_string(::getpid())))
            .string();
    std::vector<std::string> args = {"velk-host", "--data-dir", data, "-q", "-"};
    std::vector<char*> argvHost;
    for (auto& a : args) argvHost.push_back(a.data());
    argvHost.push_back(nullptr);
    std::istringstream in(script.str());
    LineCounter counter("from_unity_load_complete");
    std::ostream out(&counter);
    const int code = velk::host::RunMain(
        static_cast<int>(args.size()), argvHost.data(), in, out, std::cerr,
        [&](velk::host::ScriptRunner& runner) {
            runner.AddStep("rss", {},
                           [&](const velk::Json& step, velk::host::ScriptRunner&, std::string&) {
                               const std::string name = velk::json::Text(step["rss"]);
                               rss[name] = RssKb();
                               const struct mallinfo2 m = ::mallinfo2();
                               std::printf(
                                   "%s: resident %ld kB, heap in use %zu kB, free in "
                                   "the heap %zu kB, mapped %zu kB\n",
                                   name.c_str(), rss[name], m.uordblks >> 10, m.fordblks >> 10,
                                   m.hblkhd >> 10);
                               return velk::host::StepStatus::Ok;
                           });
        });
    std::filesystem::remove_all(data);
    const size_t loads = counter.count();
    const double ratio =
        rss["first"] > 0 ? static_cast<double>(rss["end"]) / static_cast<double>(rss["first"]) : 0;
    std::printf(
        "soak: %d generate-and-destroy cycles, %d scene switches, exit %d, %zu avatars shown\n",
        cycles, switches, code, loads);
    std::printf(
        "resident memory after %d cycles %ld kB, at the end %ld kB: %.3f of it (goal <= 1.02)\n",
        std::min(cycles, 100), rss["first"], rss["end"], ratio);
    return code == 0 && ratio <= 1.02 ? 0 : 1;
}
