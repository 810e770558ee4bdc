// {"host": {...}}: delivers a message to the bridge, as the native host app sends it.
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunHost(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["host"];
    std::string text;
    if (value.is_object()) {
        text = json::Compact(value);
    } else if (value.is_string()) {
        text = value.get<std::string>();  // raw text, delivered as it is
    } else {
        error = "\"host\" must be an object (or a string of raw text)";
        return StepStatus::BadLine;
    }
    int status = velk_host_send_message(runner.host(), text.data(), text.size());
    // Raw text the bridge drops (not JSON, too large, too deep) is a step like any other: the
    // bridge's log line says why, and the script goes on.
    if (status != VELK_HOST_OK && status != VELK_HOST_ERROR_MESSAGE) {
        error = std::string("the message could not be delivered: ") + velk_host_status_text(status);
        return StepStatus::BadLine;
    }
    return StepStatus::Ok;
}

}  // namespace

StepDef HostStep() {
    return {
        "host",
        {},
        RunHost,
        nullptr,
        R"(  {"host": {...}}                  deliver that object, as compact text, to the bridge
                                   (a string instead of an object is delivered as raw text)
)"};
}

}  // namespace velk::host
