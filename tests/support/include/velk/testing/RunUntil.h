#pragma once
// Frames of a loop until a condition holds: the wait every test that drives asynchronous work
// repeats.
#include <functional>
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

#include "velk/frame/FrameLoop.h"

namespace velk::testing {

/// Steps `loop` until `done()` holds (checked before each frame and once after the last) or
/// `maxFrames` frames have run. No wall time passes between frames: work that completes off
/// the main thread (encoders, uploads, downloads, catalogue watchers) holds the virtual clock
/// until it has, so the frame budget bounds the wait on any machine. A condition that does not
/// come true fails with the frames and the frame time spent.
inline ::testing::AssertionResult RunUntil(FrameLoop& loop, const std::function<bool()>& done,
                                           int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return ::testing::AssertionSuccess();
        loop.Step();
    }
    if (done()) return ::testing::AssertionSuccess();
    std::ostringstream spent;
    spent << std::fixed << std::setprecision(2)
          << maxFrames * static_cast<double>(loop.frameTime());
    return ::testing::AssertionFailure() << "the condition still fails after " << maxFrames
                                         << " frames (" << spent.str() << " s of frame time)";
}

}  // namespace velk::testing
