/*
 * Brings up the main scene for the customisation tests and takes it down again. The suite hooks
 * keep one set of local services for all tests of a suite, while each test gets its own data
 * directory, reset statics and a newly built scene. Open hands a host message to the bridge, and
 * what the bridge sends back lands in `sent` through the channel's sink, where Sent counts it.
 */
#include "SceneFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "velk/app/customize/CustomizeViews.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/VelkSDKNativeManager.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/templates/Templates.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"

namespace velk::customize_test {

namespace {
std::string ContentDir() {
    return velk::testing::SampleContentDir();
}

// Runs both before a test builds its scene and after it ends, so that static state does not carry
// over from one test to the next.
void ResetShared() {
    ResetBridgeBaseState();
    HostChannel::Reset();
    VelkServiceSettings::Reset();
    VelkSDKNativeManager::SetClock(nullptr);
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
}
}  // namespace

void SceneFixture::SetUpTestSuite() {
    services.emplace(std::vector<std::string>{kToken});
    server = &services->server();
}

void SceneFixture::TearDownTestSuite() {
    // The pointer refers into the services, so it is cleared before they are destroyed.
    server = nullptr;
    services.reset();
}

void SceneFixture::SetUp() {
    EngineFixture::SetUp();
    ASSERT_TRUE(services && services->ok());
    const std::string content = ContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("generated sample content not found");
    dataTmp.emplace("velk-customize-data");
    dataDir = dataTmp->str();
    AppPaths::SetDataDirectory(dataDir);
    ResetShared();
    templates::BuiltinResources::Mount(content);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    services->Settings().Apply();
    services->Clear();

    RegisterBridgeTemplates();
    RegisterCustomizeTemplates();
    // Set after ResetShared, which resets the channel, and before the scene is built, so messages
    // sent during building are caught too. The lambda holds this fixture and must not be called
    // once the test is over.
    HostChannel::SetSink([this](std::string_view m) {
        auto parsed = json::Parse(std::string(m));
        // Text that does not parse is kept whole, so a malformed message still shows up in the
        // list.
        sent.push_back(parsed ? json::Text(json::Member(*parsed, "type")) : std::string(m));
    });
    BuildMainScene();
    bridge = VelkHostBridge::Find();
    ASSERT_NE(bridge, nullptr);
}

void SceneFixture::TearDown() {
    if (HasFailure()) std::fprintf(stderr, "engine log:\n%s\n", logs().Joined().c_str());
    ResetShared();
    net::HttpClient::Reset();
    VelkSDK::VelkRestAPI::Reset();
    EngineFixture::TearDown();
    // The directory goes last, once the engine that worked in it is down.
    dataTmp.reset();
}

void SceneFixture::Open(const std::string& scene, const std::string& avatarId,
                        const std::string& gender) {
    Json content = Json::object();
    content["token"] = kToken;
    content["scene"] = scene;
    content["avatar_id"] = avatarId;
    // Only "-" leaves the key out; "" and "null" are sent as ordinary strings, so "null" does not
    // become a JSON null.
    if (gender != "-") content["gender"] = gender;
    Json message = Json::object();
    message["type"] = "to_unity_send_token";
    message["content"] = content;
    bridge->HandleMessageFromNative(message.dump());
}

::testing::AssertionResult SceneFixture::RunUntil(const std::function<bool()>& done,
                                                  int maxFrames) {
    return velk::testing::RunUntil(loop(), done, maxFrames);
}

size_t SceneFixture::Sent(const std::string& type) const {
    size_t n = 0;
    for (const auto& t : sent) n += t == type;
    return n;
}

size_t SceneFixture::RequestsTo(const std::string& prefix) {
    return services->RequestsTo(prefix);
}

}  // namespace velk::customize_test
