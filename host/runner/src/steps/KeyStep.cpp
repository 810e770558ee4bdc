// {"key": "A"}: a key goes down for one frame, then up.
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunKey(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& k = step["key"];
    // The string test must come first, since get_ref needs a string. The press doubles as the
    // check of the name: a refused key ends the step before any frame has run.
    if (!k.is_string() ||
        velk_host_inject_key(runner.host(), k.get_ref<const std::string&>().c_str(), 1) !=
            VELK_HOST_OK) {
        error =
            "\"key\" must name a key (\"A\"..\"Z\", \"0\"..\"9\", \"Space\", \"Return\", "
            "\"Escape\", ...)";
        return StepStatus::BadLine;
    }
    // One frame runs with the key down. Without it the press and the release would fall into the
    // same frame.
    velk_host_step(runner.host(), 1);
    velk_host_inject_key(runner.host(), k.get_ref<const std::string&>().c_str(), 0);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

StepDef KeyStep() {
    return {"key",
            {},
            RunKey,
            nullptr,
            R"(  {"key": "A"}                     a key goes down for one frame, then up
)"};
}

}  // namespace velk::host
