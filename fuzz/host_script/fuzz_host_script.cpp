// Feeds script lines to velk-host's step parser, and the steps it accepts to their handlers on
// one engine made through the C ABI (virtual clock, no services). Each input is split at
// newlines into up to 8 lines. Steps that would run for many frames (long waits, untils and
// drags) are parsed but not played, so one input stays within a few frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "velk/host/runner/ScriptRunner.h"
#include "velk/log/Log.h"

namespace {

velk::log::ScopedCapture* g_quiet = nullptr;
velk_host* g_engine = nullptr;
velk::host::ScriptRunner* g_runner = nullptr;
std::ostringstream* g_out = nullptr;

bool Quick(const velk::Json& step) {
    const std::string& name = step.begin().key();
    const velk::Json& v = step.begin().value();
    if (name == "wait") return v.is_number() && v.get<double>() <= 0.2;
    if (name == "until")
        return step.contains("timeout") && step["timeout"].is_number() &&
               step["timeout"].get<double>() <= 0.2;
    if (name == "drag" || name == "pinch")
        return v.is_object() && v.contains("frames") && v["frames"].is_number_integer() &&
               v["frames"].get<long long>() <= 8;
    return true;
}

// The engine of the run. One for the whole run: a new engine in the same process after
// velk_host_destroy meets a use-after-free in the animation system's registry (a timeline
// player outliving it), which is not what this target is for.
void Fresh() {
    delete g_runner;
    if (g_engine) velk_host_destroy(g_engine);
    const std::string data = (std::filesystem::temp_directory_path() /
                              ("velk_fuzz_host_script_" + std::to_string(::getpid())))
                                 .string();
    velk_host_config config;
    velk_host_config_init(&config);
    config.data_dir = data.c_str();
    config.clock = VELK_HOST_CLOCK_VIRTUAL;
    if (velk_host_create(&config, &g_engine) != VELK_HOST_OK) __builtin_trap();
    g_runner = new velk::host::ScriptRunner(g_engine, *g_out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_quiet = new velk::log::ScopedCapture(true);
    g_out = new std::ostringstream();
    Fresh();
    // The engine goes before the statics it was built on (registered after them, so it runs
    // first at exit).
    std::atexit([] {
        delete g_runner;
        g_runner = nullptr;
        velk_host_destroy(g_engine);
        g_engine = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_out->str(std::string());
    g_quiet->sink().Clear();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 8 && !input.empty(); ++i) {
        size_t end = input.find('\n');
        std::string line(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (velk::host::ScriptRunner::IsBlankOrComment(line)) continue;
        velk::Json step;
        std::string error;
        if (g_runner->ParseStep(line, step, error) != velk::host::StepStatus::Ok) {
            if (error.empty()) __builtin_trap();  // every refusal names its reason
            continue;
        }
        if (Quick(step)) (void)g_runner->RunStep(step, error);
    }
    return 0;
}
