/*
 * Resets global engine state on both sides of a test; teardown does so while loop and log capture
 * still exist.
 */
#include "velk/testing/EngineFixture.h"

#include "velk/frame/Engine.h"

namespace velk::testing {

void EngineFixture::SetUp() {
    ResetEngineState();
    _capture = std::make_unique<log::ScopedCapture>();
    _loop = std::make_unique<FrameLoop>(FrameLoop::Clock::Virtual, 1.0f / 30.0f);
}

void EngineFixture::TearDown() {
    ResetEngineState();
    _loop.reset();
    _capture.reset();
}

}  // namespace velk::testing
