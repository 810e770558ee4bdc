#pragma once
// A fresh engine with the generated sample content mounted, an empty undo history and empty
// event buses; avatars come from the built-in item templates, so item changes finish at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace velk::customize_test {

/// The generated sample content folder of this build, or "" when it was not generated.
std::string ContentDir();

class CustomizeCoreTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The avatar manager and a cartoon avatar behaviour (female preset, default outfit).
    VelkSDK::VelkCartoonAvatarBehavior* NewAvatar();
    /// Steps frames until `done()` or `maxFrames` frames have run.
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 300);

    std::optional<velk::testing::TempDir> tmp;
    std::string dataDir;
    int redoStateEvents = 0;
};

}  // namespace velk::customize_test
