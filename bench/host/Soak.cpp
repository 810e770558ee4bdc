// Soak of one velk-host run against the local services: avatar generate-and-destroy cycles
// (the customise view builds avatar 1001, the create-avatar view replaces it and the avatar
// goes), then scene switches between the two views. Resident memory is read after the first
// cycle and at the end, through a script step of this program ({"rss": NAME}).
//   bench_host_soak [--cycles N] [--switches N]      (defaults 100 and 1,000)
// Goal: the end within 10 % of the first cycle's figure. Build it in a Release build.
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

#include <unistd.h>

#include "velk/host/runner/ScriptRunner.h"

namespace {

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
    int cycles = 100, switches = 1000;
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
        if (c == 0)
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
    std::ostringstream out;
    const int code = velk::host::RunMain(
        static_cast<int>(args.size()), argvHost.data(), in, out, std::cerr,
        [&](velk::host::ScriptRunner& runner) {
            runner.AddStep("rss", {},
                           [&](const velk::Json& step, velk::host::ScriptRunner&, std::string&) {
                               rss[velk::json::Text(step["rss"])] = RssKb();
                               return velk::host::StepStatus::Ok;
                           });
        });
    std::filesystem::remove_all(data);
    size_t loads = 0;
    for (size_t pos = 0;
         (pos = out.str().find("from_unity_load_complete", pos)) != std::string::npos; ++pos)
        ++loads;
    const double ratio =
        rss["first"] > 0 ? static_cast<double>(rss["end"]) / static_cast<double>(rss["first"]) : 0;
    std::printf(
        "soak: %d generate-and-destroy cycles, %d scene switches, exit %d, %zu avatars shown\n",
        cycles, switches, code, loads);
    std::printf(
        "resident memory after the first cycle %ld kB, at the end %ld kB: %.3f of it (goal <= "
        "1.10)\n",
        rss["first"], rss["end"], ratio);
    return code == 0 && ratio <= 1.10 ? 0 : 1;
}
