/*
 * Keeps the frame clock as one global state that BeginFrame advances by the scaled frame length.
 * With a scale of 0.5, a frame of 0.04 s adds 0.02 s to time(). The wall-clock reading comes from
 * a steady clock instead and ignores the scale.
 */
#include "velk/core/Time.h"

#include <chrono>

#include "velk/log/Log.h"

namespace velk {
namespace {
struct State {
    float delta = 0;
    float unscaledDelta = 0;
    double time = 0;
    float fixedStep = 0.02f;
    float scale = 1;
    int64_t frames = 0;
    bool inFixed = false;
};
State g;
const auto g_start = std::chrono::steady_clock::now();
}  // namespace

float Time::deltaTime() {
    return g.inFixed ? g.fixedStep * g.scale : g.delta;
}
float Time::unscaledDeltaTime() {
    return g.unscaledDelta;
}
double Time::time() {
    return g.time;
}
float Time::fixedDeltaTime() {
    return g.fixedStep;
}
float Time::timeScale() {
    return g.scale;
}
int64_t Time::frameCount() {
    return g.frames;
}
double Time::realtimeSinceStartup() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}
void Time::set_timeScale(float scale) {
    // A negative scale becomes 0, which stops time() while frames are still counted.
    g.scale = scale < 0 ? 0 : scale;
}
void Time::set_fixedDeltaTime(float step) {
    if (step > 0) g.fixedStep = step;
}
void Time::BeginFrame(float unscaledDelta) {
    g.unscaledDelta = unscaledDelta;
    g.delta = unscaledDelta * g.scale;
    g.time += g.delta;
    ++g.frames;
    log::SetFrameTime(g.time);  // stamped on log entries from now on
}
void Time::SetInFixedStep(bool inFixed) {
    g.inFixed = inFixed;
}
// `g_start` is left alone, so realtimeSinceStartup runs on across a reset.
void Time::Reset() {
    g = State{};
    log::SetFrameTime(-1);
}

}  // namespace velk
