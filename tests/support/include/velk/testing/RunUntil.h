#pragma once
// Frames of a loop until a condition holds: the wait every test that drives asynchronous work
// repeats.
#include <chrono>
#include <functional>
#include <thread>

#include "velk/frame/FrameLoop.h"

namespace velk::testing {

/// Steps `loop` until `done()` holds (checked before each frame and once after the last) or
/// `maxFrames` frames have run, pausing `pause` of wall time after each frame so that worker
/// threads, which the virtual clock can outrun, get to finish. Returns whether `done()` held.
inline bool RunUntil(FrameLoop& loop, const std::function<bool()>& done, int maxFrames,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        loop.Step();
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return done();
}

}  // namespace velk::testing
