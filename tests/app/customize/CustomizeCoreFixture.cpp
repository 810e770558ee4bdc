/*
 * Gives each customisation test a clean process-wide state around a fresh engine. Setup empties
 * the shared singletons, then points the data directory and settings at a temporary folder and
 * mounts the sample content; teardown empties the same singletons again. Avatars are created on
 * request, so a test can first run commands with none present.
 */
#include "CustomizeCoreFixture.h"

#include <cstdlib>
#include <filesystem>

#include "velk/app/customize/CommandManager.h"
#include "velk/base/Messenger.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/templates/Templates.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk::customize_test {

std::string ContentDir() {
    return velk::testing::SampleContentDir();
}

namespace {
void ResetBuses() {
    CommandManager::Instance()->Clear();
    UniEventSystem::Instance()->Clear();
    VelkEventSystem::Instance()->Clear();
    Messenger::Reset();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
}
}  // namespace

void CustomizeCoreTest::SetUp() {
    EngineFixture::SetUp();
    ResetBuses();
    const std::string content = ContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("generated sample content not found");
    tmp.emplace("velk-customize-core");
    dataDir = tmp->str();
    AppPaths::SetDataDirectory(dataDir);
    Settings::Open(dataDir + "/settings.json");
    templates::BuiltinResources::Mount(content);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    // Added after ResetBuses, which would have cleared it. The handler captures this fixture, so
    // the ResetBuses call in TearDown must drop it before the fixture is destroyed.
    UniEventSystem::Instance()->AddEvent(UniEventDef::Update_Redo_State,
                                         [this] { ++redoStateEvents; });
}

void CustomizeCoreTest::TearDown() {
    ResetBuses();
    EngineFixture::TearDown();
    Settings::Reset();
    // The folder goes last, after Settings, which was opened on a file inside it. If SetUp stopped
    // early, tmp is empty and this does nothing.
    tmp.reset();
}

VelkSDK::VelkCartoonAvatarBehavior* CustomizeCoreTest::NewAvatar() {
    // A manager the test already made is reused; each call still adds another avatar.
    if (!UniAvatarManager::Instance())
        GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
    return GameObject::Create("Behaviour")->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
}

::testing::AssertionResult CustomizeCoreTest::RunUntil(const std::function<bool()>& done,
                                                       int maxFrames) {
    return velk::testing::RunUntil(loop(), done, maxFrames);
}

}  // namespace velk::customize_test
