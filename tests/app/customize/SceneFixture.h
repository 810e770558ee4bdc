#pragma once
// The main scene with the real customisation and create-avatar views, the generated sample
// content mounted and the devserver in process over TLS (one server per test suite); the
// messages to the host are captured.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk/bridge/VelkHostBridge.h"
#include "velk/devserver/Server.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/TempDir.h"

namespace velk::customize_test {

constexpr const char* kToken = "customize-token-0123456789";

class SceneFixture : public velk::testing::EngineFixture {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// "to_unity_send_token" opening `scene` for `avatarId` with `gender` (absent when "-").
    void Open(const std::string& scene, const std::string& avatarId,
              const std::string& gender = "-");
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 6000);
    /// Runs until the host has heard `type` `count` times.
    ::testing::AssertionResult RunUntilSent(const std::string& type, size_t count = 1) {
        return RunUntil([&] { return Sent(type) >= count; });
    }
    /// How often the host has heard `type`.
    size_t Sent(const std::string& type) const;
    /// Requests whose path starts with `prefix`.
    static size_t RequestsTo(const std::string& prefix);
    template <class T>
    T* OnView(int index) {
        return bridge->CurrentViews.at(static_cast<size_t>(index))->GetComponentInChildren<T>(true);
    }

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
    std::optional<velk::testing::TempDir> dataTmp;
    std::string dataDir;
    std::vector<std::string> sent;  // "type" of every message to the host, in order
    VelkHostBridge* bridge = nullptr;
};

}  // namespace velk::customize_test
