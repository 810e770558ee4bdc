#pragma once
// The recording view on the generated sample content against the devserver in process over
// TLS (task backend, avatar service, object store): one server per suite; a fresh engine,
// data folder, content mount and main scene (bridge with the record view, recording rig) per
// test. Host messages are captured.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk/app/record/UniRecordCtr.h"
#include "velk/app/record/UniRecordGif.h"
#include "velk/devserver/Server.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/TempDir.h"

namespace velk::record_test {

constexpr const char* kToken = "record-token-0123456789";

/// A fresh engine and an empty app data folder, without content or services: the parsing tests
/// and those of the GIF list file need nothing else, so they run on any machine.
class RecordDataTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    std::optional<velk::testing::TempDir> dataTmp;
    std::string dataDir;
};

class RecordTest : public RecordDataTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// Builds the main scene: bridge with the three views (the real record view), the avatar
    /// manager, a main camera and the recording rig.
    void BuildScene();
    UniRecordCtr* controller() const;
    UniRecordGif* panel() const;
    /// Sends one host message to the bridge.
    void Send(const std::string& json);
    /// Opens a recording scene ("record" or "video") for an avatar id.
    void Open(const std::string& scene, const std::string& avatarId);
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 3000);
    /// Host messages of that type received so far.
    size_t HostMessages(const std::string& type) const;
    static size_t RequestsTo(const std::string& prefix);

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
    std::vector<std::string> hostMessages;
};

}  // namespace velk::record_test
