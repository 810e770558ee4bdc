// {"pinch": {...}}: two fingers on a horizontal line through a point move from one distance
// apart to another over some frames.
#include "StepArgs.h"
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunPinch(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& d = step["pinch"];
    double x = 0, y = 0;
    int n = 10;
    const Json& from = json::Member(d, "from");
    const Json& to = json::Member(d, "to");
    // IsNumber is asked about both values before either is read as a double. Zero is allowed and
    // puts both fingers on the same point; the upper limit is 100000 pixels.
    const bool distances = IsNumber(from) && IsNumber(to) && from.get<double>() >= 0 &&
                           to.get<double>() >= 0 && from.get<double>() <= 1e5 &&
                           to.get<double>() <= 1e5;
    if (!d.is_object() || !distances || !ReadFrames(d, n, 10)) {
        error =
            "\"pinch\" must be {\"at\": [x, y] or NAME, \"from\": D1, \"to\": D2, \"frames\": "
            "1..3600} "
            "(distances in pixels)";
        return StepStatus::BadLine;
    }
    // The centre is read last, with ReadTarget's own error text. No touch has been sent yet, so
    // failing here leaves no finger down.
    if (ReadTarget(json::Member(d, "at"), x, y, "\"at\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    const double d0 = from.get<double>(), d1 = to.get<double>();
    // Each finger sits half the distance from the centre, finger 0 on the left and finger 1 on the
    // right: x = 300 with a distance of 100 gives 250 and 350, at the same y. Both touches are
    // injected before the caller runs a frame, so they change together.
    auto fingers = [&](int phase, double dist) {
        velk_host_inject_touch(runner.host(), 0, phase, x - dist / 2, y);
        velk_host_inject_touch(runner.host(), 1, phase, x + dist / 2, y);
    };
    fingers(VELK_HOST_TOUCH_BEGAN, d0);
    velk_host_step(runner.host(), 1);
    for (int i = 1; i <= n; ++i) {
        // The distance changes linearly and reaches d1 on the last move: 100 to 200 over 4 frames
        // gives 125, 150, 175, 200.
        fingers(VELK_HOST_TOUCH_MOVED, d0 + (d1 - d0) * static_cast<double>(i) / n);
        velk_host_step(runner.host(), 1);
    }
    // Lifting at d1, where the last move ended, adds no motion to the pinch.
    fingers(VELK_HOST_TOUCH_ENDED, d1);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

StepDef PinchStep() {
    return {"pinch",
            {},
            RunPinch,
            nullptr,
            R"(  {"pinch": {"at": [X, Y] or "NAME", "from": D1, "to": D2, "frames": N}}
                                   two fingers D1 pixels apart across the point move to D2
                                   apart over N frames (default 10), then lift
)"};
}

}  // namespace velk::host
