/*
 * Prepares and clears the process-wide state of a recording test: engine, data folder, in-process
 * services, and the static managers and templates behind the bridge. The services live for a whole
 * suite, so SetUp empties their records and points a fresh upload manager at them. After SetUp a
 * test calls BuildScene, drives the bridge with Send or Open, and steps frames through RunUntil.
 * Results are then read from the host messages caught by the sink or from the server's request
 * counts.
 */
#include "RecordFixture.h"

#include <cstdlib>
#include <filesystem>

#include "velk/app/content/ABManager.h"
#include "velk/app/record/RecordView.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/base/Messenger.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/frame/Dispatcher.h"
#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"
#include "velk/render/Camera.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkAPIs.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/templates/Templates.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"

namespace velk::record_test {

namespace {
std::string ContentDir() {
    return velk::testing::SampleContentDir();
}
}  // namespace

void RecordTest::SetUpTestSuite() {
    // The services are given the same kToken that Open puts into its message, so the two have to
    // stay in step.
    services.emplace(std::vector<std::string>{kToken},
                     [](devserver::Options& o) { o.pollsBeforeDone = 1; });
    server = &services->server();
}

void RecordTest::TearDownTestSuite() {
    // The raw pointer refers into services, so it is cleared before its owner goes.
    server = nullptr;
    services.reset();
}

void RecordDataTest::SetUp() {
    EngineFixture::SetUp();
    dataTmp.emplace("velk-record-data");
    dataDir = dataTmp->str();
    AppPaths::SetDataDirectory(dataDir);
}

void RecordDataTest::TearDown() {
    // The engine goes down before its data folder is deleted, the reverse of SetUp.
    EngineFixture::TearDown();
    dataTmp.reset();
}

void RecordTest::SetUp() {
    RecordDataTest::SetUp();
    // A fatal assertion in SetUp skips the test body, but gtest still runs TearDown, which
    // therefore has to work after a partial setup.
    ASSERT_TRUE(services && services->ok());
    const std::string content = ContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("generated sample content not found");
    AppPaths::SetContentDirectory(content);
    bundles::BundleLoader::Reset();
    ABManager::ResetStatics();
    templates::BuiltinResources::Mount(content);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    VelkSDK::VelkProfileEnvironment::Reset();
    ResetBridgeBaseState();
    services->Apply();
    // The reset comes after Apply so that no manager made under an earlier test's settings is
    // carried on.
    UniOssManager::Reset();
    services->Clear();
    // The sink captures this fixture, so TearDown has to reset the channel before the fixture is
    // destroyed. Each message is copied into a string and does not depend on the sender's buffer.
    HostChannel::SetSink([this](std::string_view message) { hostMessages.emplace_back(message); });
    RegisterBridgeTemplates();
    RegisterRecordTemplates();
}

void RecordTest::TearDown() {
    HostChannel::Reset();
    Messenger::Reset();
    Dispatcher::Reset();
    UniOssManager::Reset();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
    net::HttpClient::Reset();
    VelkSDK::VelkRestAPI::Reset();
    ABManager::ResetStatics();
    bundles::BundleLoader::Reset();
    RecordDataTest::TearDown();
}

void RecordTest::BuildScene() {
    BuildMainScene();
    GameObject* cameraObject = GameObject::Find("Main Camera");
    cameraObject->set_tag("MainCamera");
    cameraObject->AddComponent<Camera>();
    BuildRecordingRig();
    loop().Step();
}

UniRecordCtr* RecordTest::controller() const {
    return GameObject::FindObjectOfType<UniRecordCtr>(true);
}
UniRecordGif* RecordTest::panel() const {
    return GameObject::FindObjectOfType<UniRecordGif>(true);
}

void RecordTest::Send(const std::string& json) {
    ASSERT_TRUE(HostChannel::SendToBridge(json)) << json;
}

// Both arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
void RecordTest::Open(const std::string& scene, const std::string& avatarId) {
    Send(R"({"type":"to_unity_send_token","content":{"token":")" + std::string(kToken) +
         R"(","scene":")" + scene + R"(","avatar_id":")" + avatarId + R"("}})");
}

::testing::AssertionResult RecordTest::RunUntil(const std::function<bool()>& done, int maxFrames) {
    // GIF and MP4 encoding, uploads and downloads hold the virtual clock until they complete.
    return velk::testing::RunUntil(loop(), done, maxFrames);
}

// Messages that do not parse are passed over and not counted.
size_t RecordTest::HostMessages(const std::string& type) const {
    size_t n = 0;
    for (const std::string& m : hostMessages) {
        auto parsed = json::Parse(m);
        if (parsed && json::Text(json::Member(*parsed, "type")) == type) ++n;
    }
    return n;
}

size_t RecordTest::RequestsTo(const std::string& prefix) {
    return services->RequestsTo(prefix);
}

}  // namespace velk::record_test
