// {"wait": S}: runs the frame loop for S seconds of frame time.
#include "StepArgs.h"
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunWait(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["wait"];
    if (!IsNumber(value) || value.get<double>() < 0 || value.get<double>() > kMaxStepSeconds) {
        error = "\"wait\" must be a number of seconds from 0 to 86400";
        return StepStatus::BadLine;
    }
    // With no stop check to ask, the whole wait can go to the engine in one call. Otherwise the
    // loop below runs single frames, so a stop is noticed before the next one.
    if (!runner.hasStopCheck()) {
        velk_host_run_for(runner.host(), value.get<double>());
        return StepStatus::Ok;
    }
    const double end = velk_host_time(runner.host()) + value.get<double>();
    // The slack saves an extra frame when rounding leaves the clock just short of the end. A wait
    // of 0 runs no frame, and a stop also ends the step as Ok.
    while (!runner.stopped() && velk_host_time(runner.host()) + 1e-9 < end)
        velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

StepDef WaitStep() {
    return {"wait",
            {},
            RunWait,
            nullptr,
            R"(  {"wait": S}                      run the frame loop for S seconds of frame time
)"};
}

}  // namespace velk::host
