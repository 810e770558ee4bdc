#pragma once
// Frame time as the frame loop sets it: duration of the last frame, time since start, the
// fixed (physics) step and the frame count.
#include <cstdint>

namespace velk {

struct Time {
    static float deltaTime();
    static float unscaledDeltaTime();
    static double time();
    static float fixedDeltaTime();
    static float timeScale();
    static int64_t frameCount();
    /// Seconds of real (wall) time since start, whatever the clock.
    static double realtimeSinceStartup();

    static void set_timeScale(float scale);
    static void set_fixedDeltaTime(float step);
    /// Called by the frame loop.
    static void BeginFrame(float unscaledDelta);
    /// Inside a fixed step deltaTime reads as the fixed step.
    static void SetInFixedStep(bool inFixed);
    static void Reset();
};

}  // namespace velk
