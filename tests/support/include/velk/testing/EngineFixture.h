#pragma once
#include <memory>

#include <gtest/gtest.h>

#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"

namespace velk::testing {

/// A fresh engine per test: empty scenes, no tasks, time zero, a virtual 30 fps clock, and the
/// log captured.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    FrameLoop& loop() { return *_loop; }
    log::CaptureSink& logs() { return _capture->sink(); }

private:
    std::unique_ptr<log::ScopedCapture> _capture;
    std::unique_ptr<FrameLoop> _loop;
};

}  // namespace velk::testing
