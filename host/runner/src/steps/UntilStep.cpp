// {"until": "TYPE"}: runs frames until the host has received a message of that type.
#include <sstream>

#include "StepArgs.h"
#include "Steps.h"

namespace velk::host {
namespace {

// Seconds to wait when the step has no "timeout". The help text below states the same figure, so
// change both.
constexpr double kDefaultUntilTimeout = 10.0;

StepStatus RunUntil(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& type = step["until"];
    if (!type.is_string() || type.get_ref<const std::string&>().empty()) {
        error = "\"until\" must name a message type";
        return StepStatus::BadLine;
    }
    double timeout = kDefaultUntilTimeout;
    // A timeout of 0 is allowed. It runs no frame at all and succeeds only if a matching message
    // has already been received.
    if (step.contains("timeout")) {
        const Json& t = step["timeout"];
        if (!IsNumber(t) || t.get<double>() < 0 || t.get<double>() > kMaxStepSeconds) {
            error = "\"timeout\" must be a number of seconds from 0 to 86400";
            return StepStatus::BadLine;
        }
        timeout = t.get<double>();
    }
    const std::string& wanted = type.get_ref<const std::string&>();
    const double start = velk_host_time(runner.host());
    // The message is looked for before the stop and time tests, so one that came before this step
    // is found without running a frame, and one that arrives in the very last frame still counts.
    while (!runner.TakeMessage(wanted)) {
        // A stop ends the step as Ok, so an interrupted script is not reported as a timeout.
        if (runner.stopped()) return StepStatus::Ok;
        // The small slack absorbs rounding in the clock: if the frames add up to 9.9999999999 s, a
        // 10 s timeout ends now instead of a frame later.
        if (velk_host_time(runner.host()) - start + 1e-9 >= timeout) {
            std::ostringstream why;
            why << "no \"" << wanted << "\" message within " << timeout << " s";
            error = why.str();
            return StepStatus::Timeout;
        }
        velk_host_step(runner.host(), 1);
    }
    return StepStatus::Ok;
}

}  // namespace

StepDef UntilStep() {
    return {
        "until",
        {"timeout"},
        RunUntil,
        nullptr,
        R"(  {"until": "TYPE", "timeout": S}  run frames until the host has received a message of type
                                   TYPE (default timeout 10 s); each until step takes the
                                   oldest such message not taken by an earlier until step
)"};
}

}  // namespace velk::host
