/*
 * Runs the cartoon avatar behaviour against an in-process service so that tests can count its
 * requests and collect its outcomes. SetUpTestSuite starts the services, and SetUp then prepares
 * the static SDK state for one test: data folder, content mount, accessory source and message
 * listener. Watch turns a behaviour's success and failure events into entries of two vectors, and
 * RunUntil steps the loop until a condition, usually one over those vectors, holds. TearDown
 * resets the static state before the engine goes down, because callbacks held there can refer to
 * the test object or its locals.
 */
#include "CartoonFixture.h"

#include <cstdlib>
#include <filesystem>

#include "velk/base/Messenger.h"
#include "velk/media/Image.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/templates/Templates.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"

namespace velk::cartoon_test {

std::string ContentDir() {
    return velk::testing::SampleContentDir();
}

std::string SelfieJpeg(int seed) {
    media::Image img;
    img.width = img.height = 48;
    img.rgba.resize(48 * 48 * 4);
    // The seed shifts the whole byte pattern, which wraps at 256: seed 1 starts at 31 and seed 3
    // at 93, so tests can send different pictures.
    for (size_t i = 0; i < img.rgba.size(); ++i)
        img.rgba[i] = static_cast<uint8_t>((i * 7 + seed * 31) & 0xff);
    auto bytes = media::EncodeJpeg(img);
    return std::string(bytes->begin(), bytes->end());
}

void CartoonTest::SetUpTestSuite() {
    // With pollsBeforeDone at 2 a job answers "in progress" twice and succeeds on the third poll;
    // the selfie test counts on exactly three.
    services.emplace(std::vector<std::string>{kToken},
                     [](devserver::Options& o) { o.pollsBeforeDone = 2; });
    server = &services->server();
}

void CartoonTest::TearDownTestSuite() {
    // The pointer refers to a server owned by services, so it is cleared before its owner is
    // destroyed.
    server = nullptr;
    services.reset();
}

void CartoonTest::SetUp() {
    EngineFixture::SetUp();
    ASSERT_TRUE(services && services->ok());
    const std::string content = ContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("generated sample content not found");
    dataTmp.emplace("velk-cartoon-data");
    dataDir = dataTmp->str();
    AppPaths::SetDataDirectory(dataDir);
    templates::BuiltinResources::Mount(content);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    VelkSDK::VelkProfileEnvironment::Reset();
    Messenger::Reset();
    Messenger::AddListener(MessengerEvents::ACC_LOADED, [this] { ++accLoaded; });
    services->Apply();
    services->Clear();
}

void CartoonTest::TearDown() {
    // The ACC_LOADED listener captures this, so it must be gone before the fixture object is.
    Messenger::Reset();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
    net::HttpClient::Reset();
    VelkSDK::VelkRestAPI::Reset();
    EngineFixture::TearDown();
    dataTmp.reset();
}

VelkSDK::VelkCartoonAvatarBehavior* CartoonTest::NewBehaviour(const std::string& name) {
    auto* b = GameObject::Create(name)->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
    Watch(b);
    return b;
}

void CartoonTest::Watch(VelkSDK::VelkCartoonAvatarBehavior* b) {
    b->OnGenerateAvatarSuccess.Add([this](const std::string& id) { successes.push_back(id); });
    b->OnGenerateAvatarFail.Add([this](const std::string& e) { failures.push_back(e); });
}

::testing::AssertionResult CartoonTest::RunUntil(const std::function<bool()>& done, int maxFrames) {
    return velk::testing::RunUntil(loop(), done, maxFrames);
}

size_t CartoonTest::RequestsTo(const std::string& prefix) {
    return services->RequestsTo(prefix);
}

}  // namespace velk::cartoon_test
