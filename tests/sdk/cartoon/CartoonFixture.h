#pragma once
// The cartoon behaviour on the generated sample content, against the devserver in process
// over TLS: one server per test suite, a fresh engine, data folder and content mount per test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/TempDir.h"

namespace velk::cartoon_test {

constexpr const char* kToken = "cartoon-token-0123456789";

/// The generated sample content folder of this build, or "" when it was not generated.
std::string ContentDir();
/// A small JPEG "selfie".
std::string SelfieJpeg(int seed = 1);

class CartoonTest : public velk::testing::EngineFixture {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// A new behaviour object (builds the female preset avatar).
    VelkSDK::VelkCartoonAvatarBehavior* NewBehaviour(const std::string& name = "Behaviour");
    /// Subscribes `b`'s two events into `successes` and `failures`.
    void Watch(VelkSDK::VelkCartoonAvatarBehavior* b);
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 6000);
    ::testing::AssertionResult RunUntilOutcome(size_t count = 1) {
        return RunUntil([&] { return successes.size() + failures.size() >= count; });
    }
    /// Requests whose path starts with `prefix`.
    static size_t RequestsTo(const std::string& prefix);

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
    std::optional<velk::testing::TempDir> dataTmp;
    std::string dataDir;
    std::vector<std::string> successes, failures;
    int accLoaded = 0;
};

}  // namespace velk::cartoon_test
