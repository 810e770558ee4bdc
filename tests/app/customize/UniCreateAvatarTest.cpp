// The create-avatar view against the devserver and the sample content: the camera is taken
// over and given back, go-on and back hand the screen to the host, a failed generation keeps
// the view open without go-on, and the marker file for the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SceneFixture.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/UniCreateAvatar.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk::customize_test {
namespace {

namespace fs = std::filesystem;

// Opens the create-avatar view with a host message, presses its buttons and checks the camera, the
// messages to the host and the marker file. Setup places a camera by hand, at values that differ
// from those the view applies, so a restored camera can be told from one still taken over. It
// stops early when the base fixture skipped or failed, because the scene may then be missing. The
// marker flag is static and switched on by a single test, so teardown switches it off for the
// others.
class UniCreateAvatarTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        camera = GameObject::Create("Main Camera");
        camera->set_tag("MainCamera");
        camera->transform()->set_localPosition({0.0f, 0.8f, 3.3f});
        camera->transform()->set_localEulerAngles({0.0f, 170.0f, 0.0f});
        lens = camera->AddComponent<Camera>();
        lens->fieldOfView = 45.0f;
    }
    void TearDown() override {
        UniCreateAvatar::markerEnabled = false;
        SceneFixture::TearDown();
    }
    UniCreateAvatar* Create() { return OnView<UniCreateAvatar>(2); }
    // The expected numbers repeat those given to the camera in SetUp, so both places have to
    // change together.
    void ExpectCameraBack() {
        EXPECT_NEAR(
            glm::distance(camera->transform()->localPosition(), glm::vec3(0.0f, 0.8f, 3.3f)), 0.0f,
            1e-4f);
        EXPECT_NEAR(camera->transform()->localEulerAngles().y, 170.0f, 1e-3f);
        EXPECT_FLOAT_EQ(lens->fieldOfView, 45.0f);
    }
    // A file that cannot be opened gives an empty string, the same as an empty file, so a caller
    // that cares must check for existence separately.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    GameObject* camera = nullptr;
    Camera* lens = nullptr;
};

// A pure path rule: no content or services.
TEST(UniCreateAvatarMarkerTest,
     MarkerPathKeepsEverythingBeforeTheFirstAndroidFolderOrStaysInTheDataDirectory) {
    struct Case {
        const char* dataDir;
        const char* marker;
    };
    // The path is cut right before the first "Android" and keeps the slash in front of it, then
    // "/velk_avatar/save.txt" is appended, hence the double slash. In the second case the cut at
    // the first of two such folders leaves "/sdcard/". Without that folder the whole directory is
    // kept, and an empty directory gives an empty path rather than one at the root.
    for (const Case& c : {
             Case{"/storage/emulated/0/Android/data/com.app/files",
                  "/storage/emulated/0//velk_avatar/save.txt"},
             Case{"/sdcard/Android/Android/x", "/sdcard//velk_avatar/save.txt"},
             // A desktop host keeps it inside its data directory.
             Case{"/home/user/app-data", "/home/user/app-data/velk_avatar/save.txt"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.dataDir);
        EXPECT_EQ(UniCreateAvatar::MarkerPath(c.dataDir), c.marker);
    }
}

TEST_F(UniCreateAvatarTest, OpeningTakesTheCameraAndGoOnHandsTheScreenBack) {
    Open("init", "1002", "null");
    UniCreateAvatar* create = Create();
    ASSERT_NE(create, nullptr);
    // Told at once, and again once the avatar is shown.
    EXPECT_EQ(Sent("from_unity_load_complete"), 1u);
    EXPECT_TRUE(create->setAnim);
    // No frame has run since Open, so the view must take the camera over while the message is
    // being handled.
    EXPECT_EQ(camera->transform()->localPosition(), glm::vec3(0.0f, 0.7f, 6.0f));
    EXPECT_FLOAT_EQ(lens->fieldOfView, 30.0f);
    // The first message is already counted, so waiting for one would return at once, before the
    // avatar is there.
    ASSERT_TRUE(RunUntilSent("from_unity_load_complete", 2));
    auto* avatar = dynamic_cast<VelkSDK::VelkAvatarBehavior*>(
        UniAvatarManager::Instance()->avatar()->AsComponent());
    ASSERT_NE(avatar, nullptr);
    // The message carried the text "null" as gender, which would make a default avatar male.
    // FEMALE therefore shows that avatar 1002 itself has arrived.
    EXPECT_EQ(avatar->GetGender(), VelkSDK::GenType::FEMALE);
    EXPECT_EQ(avatar->transform()->localPosition(), glm::vec3(0.0f, 0.08f, 0.0f));
    EXPECT_TRUE(create->gotoEnabled());

    create->SaveBtn();
    EXPECT_EQ(Sent("from_unity_close_scene"), 1u);
    EXPECT_EQ(UniAvatarManager::Instance()->sceneType, SceneType::NONE);
    EXPECT_FALSE(create->setAnim);
    ExpectCameraBack();
}

// The loop is not stepped between opening and closing, so the avatar has had no frame in which to
// load.
TEST_F(UniCreateAvatarTest, BackBeforeTheAvatarLoadedGivesTheCameraBack) {
    Open("init", "1001");
    UniCreateAvatar* create = Create();
    create->CloseScene();
    EXPECT_EQ(Sent("from_unity_close_scene"), 1u);
    EXPECT_EQ(UniAvatarManager::Instance()->sceneType, SceneType::NONE);
    EXPECT_EQ(create->currentAvatar, "");
    ExpectCameraBack();
    // A second back does not move the camera again.
    camera->transform()->set_localPosition({1.0f, 2.0f, 3.0f});
    // The pose set just before is neither the view's nor the one from SetUp, so a second restore
    // would be visible.
    create->CloseScene();
    EXPECT_EQ(camera->transform()->localPosition(), glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(UniCreateAvatarTest, FailedGenerationKeepsTheViewOpenWithoutGoOn) {
    Open("init", "987654");
    UniCreateAvatar* create = Create();
    const std::string notice = std::string(CustomizeSceneManager::kNoticeGenerateFailed) + "987654";
    ASSERT_TRUE(RunUntil([&] { return UniLogTxt::Instance()->ToastText() == notice; }));
    EXPECT_FALSE(create->gotoEnabled());
    // Gives the view three seconds in which to close by itself, which it must not do here, unlike
    // after a message without an id.
    loop().RunFor(3.0);
    EXPECT_EQ(Sent("from_unity_close_scene"), 0u);
    create->SaveBtn();  // the go-on button is disabled
    EXPECT_EQ(Sent("from_unity_close_scene"), 0u);
    create->CloseScene();
    EXPECT_EQ(Sent("from_unity_close_scene"), 1u);
}

TEST_F(UniCreateAvatarTest, MissingIdShowsTheNoticeThenCloses) {
    Open("init", "");
    ASSERT_TRUE(RunUntil([] {
        return UniLogTxt::Instance()->ToastText() == CustomizeSceneManager::kNoticeBadMessage;
    }));
    // The notice is already up while nothing has been sent, which fixes the order. The close then
    // follows without a button being pressed.
    EXPECT_EQ(Sent("from_unity_close_scene"), 0u);
    ASSERT_TRUE(RunUntilSent("from_unity_close_scene"));
}

TEST_F(UniCreateAvatarTest, MarkerSaysWorldAfterGoOnAndIsEmptiedByTheNextOpening) {
    UniCreateAvatar::markerEnabled = true;
    // The marker path is cut before the "Android" folder, so the file lands under root inside the
    // temporary directory and is removed along with it.
    const std::string dir = dataDir + "/root/Android/data/app";
    fs::create_directories(dir);
    AppPaths::SetDataDirectory(dir);
    const std::string marker = dataDir + "/root//velk_avatar/save.txt";
    Open("init", "1002");
    UniCreateAvatar* create = Create();
    EXPECT_FALSE(fs::exists(marker));  // nothing to empty yet
    create->SaveBtn();
    EXPECT_EQ(Read(marker), "world");
    loop().RunFor(1.1);
    Open("loading", "");
    loop().RunFor(1.1);
    Open("init", "1002");
    // Existence is checked first because Read also returns "" for a missing file; the opening must
    // empty the marker, not delete it.
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(Read(marker), "");
}

TEST_F(UniCreateAvatarTest, DefaultAvatarIsFemaleOnlyForExactlyFemale) {
    struct Case {
        const char* gender;
        VelkSDK::GenType expected;
    };
    Open("init", "1001");
    UniCreateAvatar* create = Create();
    ASSERT_TRUE(RunUntilSent("from_unity_load_complete", 2));
    auto* avatar = dynamic_cast<VelkSDK::VelkAvatarBehavior*>(
        UniAvatarManager::Instance()->avatar()->AsComponent());
    // The comparison is exact and case counts: "Female" gives a male avatar just as an empty text
    // does. The field is set directly, so no host message is involved.
    for (const Case& c :
         {Case{"female", VelkSDK::GenType::FEMALE}, Case{"Female", VelkSDK::GenType::MALE},
          Case{"", VelkSDK::GenType::MALE}}) {
        SCOPED_TRACE(c.gender);
        create->genderType = c.gender;
        create->LoadDefaultAvatar();
        // Fetched again after each load, so the checks look at the current avatar and not at one
        // from an earlier round.
        avatar = dynamic_cast<VelkSDK::VelkAvatarBehavior*>(
            UniAvatarManager::Instance()->avatar()->AsComponent());
        ASSERT_NE(avatar, nullptr);
        EXPECT_EQ(avatar->GetGender(), c.expected);
        // A default avatar stands at the origin, whereas the loaded one in the opening test is
        // raised by 0.08.
        EXPECT_EQ(avatar->transform()->localPosition(), glm::vec3(0.0f));
    }
}

}  // namespace
}  // namespace velk::customize_test
