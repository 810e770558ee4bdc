// {"tap": [X, Y] or "NAME"}: a finger presses and lifts, one frame each.
#include "StepArgs.h"
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunTap(const Json& step, ScriptRunner& runner, std::string& error) {
    double x = 0, y = 0;
    // The step's value is itself the target, with no object around it. A name is resolved once,
    // before the press, so the lift goes to the same point even if the element moves in the frame
    // between.
    if (ReadTarget(step["tap"], x, y, "\"tap\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_BEGAN, x, y);
    // The frame between press and lift keeps them apart, so the engine runs once with the finger
    // down. The second frame runs after the lift, before the next step can begin.
    velk_host_step(runner.host(), 1);
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_ENDED, x, y);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

StepDef TapStep() {
    return {
        "tap",
        {},
        RunTap,
        nullptr,
        R"(  {"tap": [X, Y]}                  a finger presses and lifts at screen pixel X, Y (origin
                                   bottom left), one frame each
  {"tap": "NAME"}                  the same at the centre of the active UI element or scene
                                   object named NAME, or whose path ends in NAME ("A/B/C");
                                   none or several such objects are an error
)"};
}

}  // namespace velk::host
