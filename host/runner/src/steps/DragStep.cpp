// {"drag": {...}}: a finger presses, moves over some frames and lifts.
#include "StepArgs.h"
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunDrag(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& d = step["drag"];
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int n = 10;
    const char* shape =
        "\"drag\" must be {\"from\": [x, y] or NAME, \"to\": [x, y], \"frames\": 1..3600}";
    // The object test comes first, so the frame count and end point are looked up only in a real
    // object. All arguments are read before the first touch, so a bad line never leaves a finger
    // down.
    if (!d.is_object() || !ReadFrames(d, n, 10) || !ReadPoint(json::Member(d, "to"), x1, y1)) {
        error = shape;
        return StepStatus::BadLine;
    }
    // Kept apart from the shape check because ReadTarget writes its own error, such as why a name
    // was not found.
    if (ReadTarget(json::Member(d, "from"), x0, y0, "\"from\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_BEGAN, x0, y0);
    velk_host_step(runner.host(), 1);
    for (int i = 1; i <= n; ++i) {
        // t runs from 1/n to 1, so the last move lands on the end point: x from 100 to 200 over 4
        // frames gives 125, 150, 175, 200.
        const double t = static_cast<double>(i) / n;
        velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_MOVED, x0 + (x1 - x0) * t,
                               y0 + (y1 - y0) * t);
        velk_host_step(runner.host(), 1);
    }
    // The lift repeats the last move's position and so adds no motion. With the press and lift
    // frames the step runs n + 2 frames, 12 by default.
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_ENDED, x1, y1);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

StepDef DragStep() {
    return {"drag",
            {},
            RunDrag,
            nullptr,
            R"(  {"drag": {"from": [X, Y] or "NAME", "to": [X, Y], "frames": N}}
                                   a finger presses, moves over N frames (default 10), lifts
)"};
}

}  // namespace velk::host
