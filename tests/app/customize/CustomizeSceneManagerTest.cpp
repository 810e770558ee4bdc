// The customisation scene against the devserver and the sample content: opening a view loads
// the avatar and tells the host, saving stores the profile and tells the host, and every
// failure shows its notice and closes or lets the user try again.
#include <gtest/gtest.h>

#include <memory>

#include "SceneFixture.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/base/AvatarSession.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/json/Json.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkAPIs.h"

namespace velk::customize_test {
namespace {

using VelkSDK::GenType;

class CustomizeSceneManagerTest : public SceneFixture {
protected:
    CustomizeSceneManager* Scene() { return OnView<CustomizeSceneManager>(0); }
    // Opens the view for `id` and runs until the avatar is shown.
    CustomizeSceneManager* Load(const std::string& id = "1001", const std::string& gender = "-") {
        Open("customize", id, gender);
        EXPECT_TRUE(RunUntilSent("from_unity_load_complete"));
        return Scene();
    }
    static bool LoadingShown() {
        UIManager* ui = UIManager::Existing();
        BasePanel* panel = ui ? ui->PooledPanel(UIPanelType::UI_Loading_Avatar) : nullptr;
        return panel && panel->gameObject()->activeInHierarchy();
    }
    // The profile the service holds for `id`.
    std::string StoredProfile(const std::string& id) {
        std::string profile;
        bool done = false;
        auto api = std::make_shared<VelkSDK::VelkGetAvatarByIdAPI>();
        api->OnGetAvatarByIdSuccess.Add([&](int, const std::string&, const std::string& p) {
            profile = p;
            done = true;
        });
        api->OnGetAvatarByIdError.Add([&](const std::string&) { done = true; });
        api->GetAvatarById(id);
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return profile;
    }
};

TEST_F(CustomizeSceneManagerTest, OpeningLoadsTheAvatarPlacesItAndTellsTheHost) {
    struct Case {
        const char* gender;
        GenType expected;
        float height;
    };
    // 1001 is a male avatar: an absent or "null" gender keeps it, "female" forces it.
    for (const Case& c : {Case{"-", GenType::MALE, 0.0f}, Case{"null", GenType::MALE, 0.0f},
                          Case{"female", GenType::FEMALE, 0.08f}}) {
        SCOPED_TRACE(c.gender);
        if (UniAvatarManager::Instance()->avatar()) loop().RunFor(1.1);  // past the switch window
        sent.clear();
        CustomizeSceneManager* scene = Load("1001", c.gender);
        ASSERT_NE(scene, nullptr);
        VelkSDK::VelkAvatarBehavior* avatar = scene->avatar();
        ASSERT_NE(avatar, nullptr);
        EXPECT_EQ(UniAvatarManager::Instance()->avatar()->AsComponent(), avatar);
        EXPECT_EQ(avatar->GetGender(), c.expected);
        EXPECT_EQ(avatar->transform()->localPosition(), glm::vec3(0.0f, c.height, 0.0f));
        EXPECT_EQ(scene->avatarID(), "1001");
        EXPECT_EQ(AvatarSession::AvatarID(), "1001");
        EXPECT_EQ(Sent("from_unity_load_complete"), 1u);
        // The loading panel goes once the outfit has loaded.
        ASSERT_TRUE(RunUntil([] { return !LoadingShown(); }));
    }
}

TEST_F(CustomizeSceneManagerTest, SaveStoresTheProfileOnceAndTellsTheHost) {
    CustomizeSceneManager* scene = Load();
    ASSERT_NE(scene, nullptr);
    scene->avatar()->SetBlendshapeWeight("thin_body", 40.0f);
    const std::string profile = VelkSDK::VelkAvatarProfileUtil::GetCurrentProfile(scene->avatar());
    scene->SaveProfile();
    EXPECT_TRUE(scene->saveInProgress());
    scene->SaveProfile();  // ignored while the first runs
    ASSERT_TRUE(RunUntilSent("from_unity_saved_profile"));
    EXPECT_EQ(RequestsTo("/api/v1/users/saveAvatarProfile"), 1u);
    EXPECT_FALSE(scene->saveInProgress());
    EXPECT_TRUE(logs().Contains("Updated profile success"));
    EXPECT_TRUE(LoadingShown());  // stays until the host takes the screen
    auto stored = json::Parse(StoredProfile("1001"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, *json::Parse(profile));
    // A later save sends again.
    scene->SaveProfile();
    ASSERT_TRUE(RunUntilSent("from_unity_saved_profile", 2));
    EXPECT_EQ(RequestsTo("/api/v1/users/saveAvatarProfile"), 2u);
}

TEST_F(CustomizeSceneManagerTest, FailedSaveHidesLoadingAndMaySaveAgain) {
    CustomizeSceneManager* scene = Load();
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(RunUntil([] { return !LoadingShown(); }));
    devserver::Fault fault;
    fault.kind = devserver::Fault::Kind::Status;
    fault.status = 500;
    fault.times = 1;
    server->SetFault("/api/v1/users/saveAvatarProfile", fault);
    scene->SaveProfile();
    EXPECT_TRUE(LoadingShown());
    ASSERT_TRUE(RunUntil([&] { return !scene->saveInProgress(); }));
    EXPECT_TRUE(logs().Contains("Upload profile failed, "));
    EXPECT_FALSE(LoadingShown());
    EXPECT_EQ(Sent("from_unity_saved_profile"), 0u);
    scene->SaveProfile();
    ASSERT_TRUE(RunUntilSent("from_unity_saved_profile"));
}

TEST_F(CustomizeSceneManagerTest, SaveNeedsALoadedAvatarWithANumericId) {
    Open("customize", "1001");
    CustomizeSceneManager* scene = Scene();
    scene->SaveProfile();  // nothing loaded yet
    EXPECT_FALSE(scene->saveInProgress());
    ASSERT_TRUE(RunUntilSent("from_unity_load_complete"));
    for (const char* id : {"abc", "12x", "99999999999", ""}) {
        SCOPED_TRACE(id);
        scene->OnGenerateSuccess(id);
        scene->SaveProfile();
        EXPECT_FALSE(scene->saveInProgress());
    }
    EXPECT_TRUE(logs().Contains("is not a number"));
    loop().RunFor(0.5);
    EXPECT_EQ(RequestsTo("/api/v1/users/saveAvatarProfile"), 0u);
}

TEST_F(CustomizeSceneManagerTest, FailuresShowTheirNoticeThenCloseTheView) {
    struct Case {
        const char* id;
        const char* notice;
    };
    for (const Case& c : {Case{"", CustomizeSceneManager::kNoticeBadMessage},
                          Case{"987654", CustomizeSceneManager::kNoticeGenerateFailed}}) {
        SCOPED_TRACE(c.id);
        if (!sent.empty()) loop().RunFor(1.1);
        sent.clear();
        Open("customize", c.id);
        ASSERT_TRUE(RunUntil([&] { return UniLogTxt::Instance()->ToastText() == c.notice; }));
        EXPECT_EQ(Sent("from_unity_close_scene"), 0u);  // not before the notice has gone
        ASSERT_TRUE(RunUntilSent("from_unity_close_scene"));
        EXPECT_EQ(Sent("from_unity_load_complete"), 0u);
    }
    EXPECT_FALSE(LoadingShown());  // hidden by the failed generation
    EXPECT_TRUE(logs().Contains("Generate failed, "));
}

TEST_F(CustomizeSceneManagerTest, BackWaitsForTheSuccessMark) {
    CustomizeSceneManager* scene = Load();
    ASSERT_NE(scene, nullptr);
    UniLogTxt::Instance()->ShowFlag();
    ASSERT_TRUE(RunUntil([] { return UniLogTxt::Instance()->IsFlag(); }));
    scene->CloseScene();
    loop().Step();
    EXPECT_EQ(Sent("from_unity_close_scene"), 0u);
    ASSERT_TRUE(RunUntilSent("from_unity_close_scene"));
    EXPECT_FALSE(UniLogTxt::Instance()->IsFlag());
}

TEST_F(CustomizeSceneManagerTest, ADestroyedManagerNoLongerHearsTheAvatarItCreated) {
    CustomizeSceneManager* scene = Load("1001");
    ASSERT_NE(scene, nullptr);
    Ref<VelkSDK::VelkAvatarBehavior> avatar(scene->avatar());
    ASSERT_TRUE(avatar);
    // The manager goes and the avatar stays; the manager's memory is still held (as the scene
    // manager's list may hold it), so a handler left behind would run on it.
    std::shared_ptr<Object> held = scene->shared_from_this();
    GameObject::DestroyImmediate(scene);
    sent.clear();
    bool generated = false;
    ScopedConnection watch =
        avatar->OnGenerateAvatarSuccess.Connect([&](const std::string&) { generated = true; });
    avatar->GenerateAvatarById("1002");
    ASSERT_TRUE(RunUntil([&] { return generated; }));
    loop().Step();
    EXPECT_EQ(Sent("from_unity_load_complete"), 0u);
    EXPECT_EQ(AvatarSession::AvatarID(), "1001");
}

}  // namespace
}  // namespace velk::customize_test
