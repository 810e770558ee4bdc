// The avatar pictures of a save: the background entry of the report, the seven uploads against
// the devserver on loopback reported in capture order, and what a failed upload does.
#include "velk/app/record/UniCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/base/AvatarSession.h"
#include "velk/base/UniEventSystem.h"
#include "velk/core/Resources.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Dispatcher.h"
#include "velk/media/Image.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Runs UniCapture with a background manager but without a camera; the test that needs a camera
// adds its own. The devserver is shared by the suite, and the data folder, manager and counters
// are new for each test.
class UniCaptureTest : public testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        services.emplace(std::vector<std::string>{}, [](devserver::Options& o) { o.tls = false; });
        server = &services->server();
    }
    static void TearDownTestSuite() {
        server = nullptr;
        services.reset();
    }
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(services && services->ok());
        appTmp.emplace("velk-capture-app");
        appDir = appTmp->str();
        AppPaths::SetDataDirectory(appDir);
        services->Settings().Apply();
        // The manager is reset once the settings are in force, and the id is set on the new
        // instance. That id comes back as avatar_id in the expected report.
        UniOssManager::Reset();
        UniOssManager::Instance().SetAvatarID("1001");
        services->Clear();

        GameObject* root = GameObject::Create("Background");
        // The background object is activated only after both of its image fields are filled.
        root->SetActive(false);
        bg = root->AddComponent<UniBackgroundManager>();
        bg->mainImage =
            GameObject::Create("MainBackground", root->transform())->AddComponent<RawImage>();
        bg->recordImage =
            GameObject::Create("RecordBackground", root->transform())->AddComponent<RawImage>();
        root->SetActive(true);
        capture = GameObject::Create("Recorders")->AddComponent<UniCapture>();
        // The two ways a save can end are only counted, so a test can check which one ran and that
        // it ran once.
        capture->_backAction = [this] { ++backs; };
        capture->_failAction = [this] { ++fails; };
    }
    // Waiting main-thread work and the upload manager are cleared while the engine still exists.
    // The default deployment settings go back in, so a later suite does not inherit this server's
    // address, and the folder is deleted last.
    void TearDown() override {
        Dispatcher::Reset();
        UniOssManager::Reset();
        UniEventSystem::Instance()->Clear();
        net::HttpClient::Reset();
        VelkSDK::DeploymentSettings{}.Apply();
        AvatarSession::SetAvatarID("");
        EngineFixture::TearDown();
        appTmp.reset();
    }
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        return velk::testing::RunUntil(loop(), done, maxFrames);
    }
    // A picture of 2 by 2 pixels with 4 bytes each takes the 16 bytes filled here. The shade also
    // fills the alpha byte, so shade 0 is fully transparent.
    static std::vector<uint8_t> Png(uint8_t shade) {
        media::Image image;
        image.width = image.height = 2;
        image.rgba.assign(16, shade);
        return media::EncodePng(image).value();
    }

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
    std::optional<velk::testing::TempDir> appTmp;
    std::string appDir;
    UniBackgroundManager* bg = nullptr;
    UniCapture* capture = nullptr;
    int backs = 0;
    int fails = 0;
};

TEST_F(UniCaptureTest, BackgroundEntryNamesThePictureOrTheColour) {
    // Each channel becomes two upper-case hex digits and alpha is left out: 211, 214, 222 gives
    // D3, D6, DE, and 10 gives 0A with its leading zero.
    EXPECT_EQ(UniCapture::ConvertColor({211, 214, 222, 255}), "D3D6DE");
    EXPECT_EQ(UniCapture::ConvertColor({0, 10, 255, 0}), "000AFF");

    // The setter takes channels from 0 to 1, so the entry has to turn them back into exactly the
    // same bytes.
    bg->SetBackgroundColor(glm::vec4(211, 214, 222, 255) / 255.0f);
    EXPECT_EQ(UniCapture::BackgroundEntry(), "#D3D6DE");
    bg->SetBackground(Texture2D::Create(4, 2), "bg_02");
    EXPECT_EQ(UniCapture::BackgroundEntry(), "BackGround/bg_02.jpg");
    bg->ClearBackground();  // the name stays, but no picture is shown
    // The entry falls back to white and not to the D3D6DE set before the picture.
    EXPECT_EQ(UniCapture::BackgroundEntry(), "#FFFFFF");
}

TEST_F(UniCaptureTest, SevenUploadsAreReportedInCaptureOrderWithTheBackground) {
    bg->SetBackgroundColor(glm::vec4(211, 214, 222, 255) / 255.0f);
    capture->SCENE = true;
    std::vector<std::string> names;
    for (int i = 0; i < UniCapture::kPictureCount; ++i) {
        // The largest shade is 6 * 30 = 180, which still fits the byte.
        capture->Capture(Png(static_cast<uint8_t>(i * 30)));
        // The names are copied after every capture, because the list is emptied once the save has
        // ended, as checked below.
        names = capture->imgNames;
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
    ASSERT_EQ(names.size(), 7u);
    for (const std::string& n : names) {
        EXPECT_EQ(n.rfind("Avatar/", 0), 0u) << n;
        EXPECT_TRUE(fs::exists(fs::path(appDir) / n)) << n;
    }
    ASSERT_TRUE(RunUntil([&] { return backs > 0; }));
    // The condition is never met, so this simply runs five more frames in which a second call of
    // the action would show. The failed result is ignored on purpose.
    RunUntil([] { return false; }, 5);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(fails, 0);
    EXPECT_FALSE(capture->SCENE);
    EXPECT_TRUE(capture->imgNames.empty());

    std::vector<devserver::Report> reports;
    for (auto& r : server->Reports())
        if (r.kind == "upImage") reports.push_back(r);
    ASSERT_EQ(reports.size(), 1u);
    std::string imgs;
    // The first name is the main picture and the second the head image; the other five, indices 2
    // to 6, are joined with commas.
    for (size_t i = 2; i < 7; ++i) imgs += (i > 2 ? "," : "") + names[i];
    // A colour was set above, yet bgimg is empty: with SCENE on, the report says back_type world
    // and leaves the background out.
    EXPECT_EQ(reports[0].fieldsJson, R"({"url":")" + names[0] + R"(","avatar_id":"1001","imgs":")" +
                                         imgs + R"(","headimg":")" + names[1] +
                                         R"(","bgimg":"","back_type":"world"})");
}

TEST_F(UniCaptureTest, AFailedUploadRunsTheFailureOnceAndReportsNothing) {
    // The names are put in by hand and the results are fed in directly, so no upload takes place
    // in this test.
    capture->imgNames = {"Avatar/0.png", "Avatar/1.png", "Avatar/2.png", "Avatar/3.png",
                         "Avatar/4.png", "Avatar/5.png", "Avatar/6.png"};
    capture->OnUpLoadResult(false, "", "");
    for (int i = 0; i < 6; ++i) capture->OnUpLoadResult(true, "x.png", "Avatar/x.png");
    // This is the eighth result for seven pictures. It comes after the set is complete and must
    // not run the failure action again.
    capture->OnUpLoadResult(false, "", "");
    RunUntil([] { return false; }, 20);
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(backs, 0);
    EXPECT_TRUE(capture->imgNames.empty());
    for (auto& r : server->Reports()) EXPECT_NE(r.kind, "upImage");
}

TEST_F(UniCaptureTest, WithoutACameraNothingIsCaptured) {
    // mCamera was never set, so the call has to end without a picture and without running either
    // action.
    capture->SetCamera();
    RunUntil([] { return false; }, 20);
    EXPECT_TRUE(capture->imgNames.empty());
    EXPECT_TRUE(capture->GetImg(1080, 1920).empty());
    EXPECT_EQ(fails + backs, 0);
}

TEST_F(UniCaptureTest, WithoutThePosingClipOnlyThePortraitsAreTakenAndTheCameraIsRestored) {
    GameObject* cameraObject = GameObject::Create("CaptureCamera", capture->transform());
    auto* camera = cameraObject->AddComponent<Camera>();
    // The mask and colour are unusual values, so a restored camera can be told from one left with
    // the capture's settings.
    camera->cullingMask = 0xf0u;
    camera->backgroundColor = {0.1f, 0.2f, 0.3f, 1.0f};
    cameraObject->SetActive(false);
    capture->mCamera = camera;

    capture->SetCamera();
    EXPECT_EQ(camera->cullingMask, 1u);
    EXPECT_TRUE(cameraObject->activeSelf());
    // The mask returning to 0xf0 marks the end of the captures; until then it is 1.
    ASSERT_TRUE(RunUntil([&] { return camera->cullingMask == 0xf0u; }));
    EXPECT_EQ(camera->backgroundColor, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_FALSE(cameraObject->activeSelf());
    ASSERT_EQ(capture->imgNames.size(), 2u);
    // The first portrait is 1080 by 1920 and the second is 1080 by 1700, in the order of imgNames.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1080, 1920}, {1080, 1700}};
    for (size_t i = 0; i < 2; ++i) {
        std::string bytes;
        ASSERT_TRUE(ReadFile((fs::path(appDir) / capture->imgNames[i]).string(), bytes));
        auto image = media::DecodePng(bytes.data(), bytes.size());
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image->width, sizes[i].first);
        EXPECT_EQ(image->height, sizes[i].second);
    }
    RunUntil([&] { return capture->imgsCount == 2; });
    RunUntil([] { return false; }, 5);
    // Two pictures are not the full seven, so the save neither completes nor fails, and no report
    // is sent.
    EXPECT_EQ(backs + fails, 0);
    for (auto& r : server->Reports()) EXPECT_NE(r.kind, "upImage");
}

}  // namespace
}  // namespace velk
