// The same-pose video panel: its routine and preview-camera tables, and a video task from the
// local task backend through the record view to an uploaded, reported MP4.
#include "velk/app/record/UniSamePanel.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "RecordFixture.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniRecordCtr.h"
#include "velk/app/record/VideoRecorder.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/json/Json.h"
#include "velk/render/Camera.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/testing/LinkProxy.h"
#include "velk/ui/RawImage.h"

namespace velk {
namespace {

TEST(UniSamePanelTables, RoutinesAndPreviewCameras) {
    std::array<std::string, 2> human;
    EXPECT_EQ(UniSamePanel::ChangeAnimName("anim_008_spin-to-dance_02", human),
              "A_C_008_spin-to-dance_camera_noFOV");
    EXPECT_EQ(human[0], "A_M_008_spin-to-dance_02");
    EXPECT_EQ(human[1], "A_F_008_spin-to-dance_female_02");
    // An id outside the table: no camera clip, the dancers' clips as they were.
    EXPECT_EQ(UniSamePanel::ChangeAnimName("twist_m", human), "");
    EXPECT_EQ(human[0], "A_M_008_spin-to-dance_02");
    EXPECT_EQ(UniSamePanel::GetPoint(0), glm::vec3(0.3f, 0.0f, 0.0f));
    EXPECT_EQ(UniSamePanel::GetPoint(1), glm::vec3(-0.3f, 0.0f, 0.0f));
    EXPECT_EQ(UniSamePanel::GetPoint(5), glm::vec3(0.0f));
}

struct Probe {
    int videoStreams = 0, audioStreams = 0;
    int width = 0, height = 0;
    double seconds = 0;
};

Probe ProbeFile(const std::string& path) {
    Probe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++p.videoStreams;
            p.width = st->codecpar->width;
            p.height = st->codecpar->height;
            p.seconds = st->duration * av_q2d(st->time_base);
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++p.audioStreams;
        }
    }
    avformat_close_input(&fmt);
    return p;
}

// One suite, so the local services start once for all the panel's flows.
class UniSamePanelTest : public record_test::RecordTest {
protected:
    void TearDown() override {
        UniSamePanel::SetGalleryDirectory("");
        RecordTest::TearDown();
    }

    // A video task `taskId` for avatar 1001 (music from `bgm` when given): the scene built with
    // small recording frames (the flow is the same, the test faster), the video scene opened
    // and its preview of the routine running.
    void OpenVideoTask(const std::string& taskId, const std::string& bgm = {}) {
        devserver::TaskConfig task;
        task.kind = "video";
        task.taskId = taskId;
        task.bgm = bgm;
        server->SetTask(1001, task);
        BuildScene();
        recorder = GameObject::FindObjectOfType<VideoRecorder>(true);
        ASSERT_NE(recorder, nullptr);
        recorder->videoWidth = 90;
        recorder->videoHeight = 160;
        Open("video", "1001");
        panel = GameObject::FindObjectOfType<UniSamePanel>(true);
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(RunUntil([&] { return panel->anim_time > 0 && !panel->isLoad; }))
            << logs().Joined();
    }

    static std::vector<std::string> Files(const std::string& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Uploads go through `link` from now on (a fresh upload manager on the changed settings).
    static void UploadThrough(const testing::LinkProxy& link) {
        VelkSDK::DeploymentSettings settings = services->Settings();
        settings.storageEndpoint = link.Origin("https");
        settings.Apply();
        UniOssManager::Reset();
    }
    // Keys stored under Avatar/Video/.
    static std::vector<std::string> StoredVideos() {
        storage::ObjectStorageClient direct(services->StorageConfig());
        storage::ListObjectsOptions options;
        options.prefix = "Avatar/Video/";
        auto listed = direct.ListObjects("velk-dev", options);
        EXPECT_TRUE(listed.ok()) << listed.Describe();
        std::vector<std::string> keys;
        for (const auto& o : listed.objects) keys.push_back(o.key);
        return keys;
    }

    VideoRecorder* recorder = nullptr;
    UniSamePanel* panel = nullptr;
};

// A video task without music: both avatars dance the routine with its camera clip, the host
// hears that loading is complete, the preview runs, save-and-back records a silent video of the
// routine's length plus half a second, uploads it under Avatar/Video/ and reports it with code
// 200, and the scene closes with the camera back at rest.
TEST_F(UniSamePanelTest, VideoTaskEndsUploadedAndReported) {
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-9"));
    EXPECT_EQ(HostMessages("from_unity_load_complete"), 1u);
    EXPECT_EQ(panel->animName, "A_C_010_cute-dance_camera_noFOV");
    EXPECT_EQ(panel->currentVelkMsgs.size(), 2u);
    EXPECT_EQ(panel->cid, 1001);
    EXPECT_EQ(panel->ctask_id, "T-9");
    const float routine = panel->anim_time;

    panel->OnSaveAndBack();
    panel->OnSaveAndBack();  // a second press while recording starts nothing
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }, 6000))
        << logs().Joined();
    EXPECT_TRUE(logs().Contains("PostAfterOssUpload Successed."));
    const std::vector<devserver::Report> reports = services->ReportsOf("uploadPtk");
    ASSERT_EQ(reports.size(), 1u);
    auto body = json::Parse(reports[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(json::Text((*body)["code"]), "200") << logs().Joined();
    EXPECT_EQ((*body)["avatar_id"], 1001);
    EXPECT_EQ(json::Text((*body)["task_id"]), "T-9");
    const std::string key = json::Text((*body)["url"]);
    EXPECT_EQ(key.rfind("Avatar/Video/VID_", 0), 0u) << key;

    // The recording left in the app's video folder.
    std::string mp4;
    for (const auto& e : std::filesystem::directory_iterator(AppPaths::InData("Video")))
        if (e.path().extension() == ".mp4") mp4 = e.path().string();
    ASSERT_FALSE(mp4.empty());
    const Probe p = ProbeFile(mp4);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(p.audioStreams, 0);  // no music, no voice: a silent video
    EXPECT_EQ(p.width, 90);
    EXPECT_EQ(p.height, 160);
    EXPECT_NEAR(p.seconds, routine + 0.5, 1.0 / 30 + 0.05);
    // The object store holds the same bytes under the reported key.
    auto stored =
        UniOssManager::Instance().client()->GetObject(UniOssManager::Instance().bucket(), key);
    ASSERT_TRUE(stored.ok()) << stored.Describe();
    std::ifstream in(mp4, std::ios::binary);
    const std::string local((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored.content.size(), local.size());
    EXPECT_TRUE(stored.content == local);
    EXPECT_EQ(UniAvatarManager::Instance()->sceneType, SceneType::NONE);
    Camera* main = Camera::main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->transform()->localPosition(), glm::vec3(0.0f, 0.9f, 4.6f));
}

// Saving puts a whole copy of the recording into the gallery folder and the preview goes on; a
// routine outside the table records nothing and nothing breaks.
TEST_F(UniSamePanelTest, SaveFillsTheGalleryAndAnUnknownRoutineRecordsNothing) {
    const std::string gallery = AppPaths::InData("GalleryUnderTest");
    UniSamePanel::SetGalleryDirectory(gallery);
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-10"));
    panel->OnSaveBtn();
    ASSERT_TRUE(RunUntil([&] { return !panel->lastSaved().empty(); }, 6000)) << logs().Joined();
    const std::vector<std::string> names = Files(gallery);
    ASSERT_EQ(names.size(), 1u);  // no partial copy beside it
    EXPECT_EQ(names[0].rfind("VID_", 0), 0u);
    EXPECT_EQ(std::filesystem::path(names[0]).extension(), ".mp4");
    EXPECT_EQ(ProbeFile(panel->lastSaved()).videoStreams, 1);
    EXPECT_EQ(HostMessages("from_unity_close_scene"), 0u);  // saving stays in the panel

    // An id outside the routine table.
    std::array<std::string, 2> before = panel->humanAnims;
    VelkMsg odd = panel->currentVelkMsgs.front();
    odd.item.animation_ids = "twist_m";
    panel->Init({odd}, 1001, "T-11");
    EXPECT_TRUE(logs().Contains("ChangeAnimName: no routine twist_m"));
    EXPECT_EQ(panel->animName, "");
    EXPECT_EQ(panel->humanAnims, before);
}

// A video task whose avatar or music did not arrive cannot be recorded: the host never hears
// that loading is complete, nothing is recorded or uploaded, the backend hears code 400 and the
// scene closes once.
TEST_F(UniSamePanelTest, AMissingAvatarOrMusicFailsTheTaskAndRecordsNothing) {
    struct Case {
        const char* name;
        bool avatarFails;
        bool musicFails;
    };
    const Case cases[] = {{"avatar", true, false}, {"music", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostMessages.clear();
        services->Clear();
        if (c.avatarFails) {
            devserver::Fault gone;
            gone.kind = devserver::Fault::Kind::Status;
            gone.status = 500;
            server->SetFault("/results/*", gone);
        }
        devserver::TaskConfig task;
        task.kind = "video";
        task.taskId = std::string("T-F-") + c.name;
        if (c.musicFails) task.bgm = server->baseUrl() + "/static/missing.mp3";
        server->SetTask(1001, task);
        BuildScene();
        Open("video", "1001");
        ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }, 1200))
            << logs().Joined();
        for (int i = 0; i < 400; ++i) loop().Step();  // past the load time-out
        EXPECT_EQ(HostMessages("from_unity_close_scene"), 1u);
        EXPECT_EQ(HostMessages("from_unity_load_complete"), 0u);
        const std::vector<devserver::Report> reports = services->ReportsOf("uploadPtk");
        ASSERT_EQ(reports.size(), 1u) << logs().Joined();
        auto body = json::Parse(reports[0].body);
        ASSERT_TRUE(body);
        EXPECT_EQ(json::Text((*body)["code"]), "400");
        EXPECT_EQ(json::Text((*body)["task_id"]), task.taskId);
        EXPECT_TRUE(services->ReportsOf("saveForm").empty());
        EXPECT_EQ(Files(AppPaths::InData("Video")), std::vector<std::string>{});
        EXPECT_EQ(StoredVideos(), std::vector<std::string>{});
        server->ClearFaults();
        TearDown();
        SetUp();
    }
}

// The object store refuses the video: the backend hears code "400" with an empty url, the
// scene closes, and the whole recording stays in the app's video folder.
TEST_F(UniSamePanelTest, ARefusedUploadKeepsTheFileAndReports400) {
    devserver::Fault refuse;
    refuse.kind = devserver::Fault::Kind::Status;
    refuse.status = 500;
    server->SetFault("/velk-dev/Avatar/Video/*", refuse);
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-12"));
    panel->OnSaveAndBack();
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }, 6000))
        << logs().Joined();

    const std::vector<devserver::Report> reports = services->ReportsOf("uploadPtk");
    ASSERT_EQ(reports.size(), 1u) << logs().Joined();
    auto body = json::Parse(reports[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(json::Text((*body)["code"]), "400");
    EXPECT_EQ((*body)["avatar_id"], 1001);
    EXPECT_EQ(json::Text((*body)["task_id"]), "T-12");
    EXPECT_EQ(json::Text((*body)["url"]), "");

    const std::vector<std::string> mp4s = Files(AppPaths::InData("Video"));
    ASSERT_EQ(mp4s.size(), 1u);
    EXPECT_EQ(std::filesystem::path(mp4s[0]).extension(), ".mp4");
    const Probe p = ProbeFile(AppPaths::InData("Video") + "/" + mp4s[0]);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_NEAR(p.seconds, panel->anim_time + 0.5, 1.0 / 30 + 0.05);
}

// The scene closed halfway through a save: the recording ends with it, and neither the gallery
// nor the video folder keeps a partial file.
TEST_F(UniSamePanelTest, ARecordingCutShortLeavesNoPartialFile) {
    const std::string gallery = AppPaths::InData("GalleryUnderTest");
    UniSamePanel::SetGalleryDirectory(gallery);
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-13"));
    const float routine = panel->anim_time;
    panel->OnSaveBtn();
    ASSERT_TRUE(RunUntil([&] { return recorder->isRecording(); }));
    for (int i = 0; i < 15; ++i) loop().Step();  // half a second of the routine recorded
    panel->OnCloseClick();
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }));
    // Past the moment the save would have ended.
    for (int i = 0; i < static_cast<int>(routine * 30) + 60; ++i) loop().Step();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(Files(gallery), std::vector<std::string>{}) << logs().Joined();
    EXPECT_EQ(Files(AppPaths::InData("Video")), std::vector<std::string>{});
}

// A save has one outcome, told once. An upload that stops moving halfway is given up after the
// panel's time-out without progress: "上传失败", the scene closes once, no report, and the object
// store keeps nothing of it. One that keeps moving on a slow link for longer than that time-out
// is no failure: it is stored, reported with 200, and the scene closes once.
TEST_F(UniSamePanelTest, AnUploadEndsOnceStalledOrSlow) {
    testing::LinkProxy link(server->port());
    UploadThrough(link);
    testing::LinkProxy::Upstream stall;
    stall.stallAfter = 6000;  // the TLS handshake, the request head and the start of the body
    link.SetUpstream(stall);
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-14"));
    panel->uploadTimeoutSeconds = 1;
    panel->OnSaveAndBack();
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }, 6000))
        << logs().Joined();
    EXPECT_TRUE(logs().Contains("made no progress for 1 s; given up")) << logs().Joined();
    EXPECT_TRUE(logs().Contains("上传失败"));
    for (int i = 0; i < 90; ++i) loop().Step();
    EXPECT_EQ(HostMessages("from_unity_close_scene"), 1u);
    EXPECT_TRUE(services->ReportsOf("uploadPtk").empty());
    EXPECT_TRUE(services->ReportsOf("saveForm").empty());
    EXPECT_EQ(StoredVideos(), std::vector<std::string>{});

    hostMessages.clear();
    services->Clear();
    testing::LinkProxy::Upstream slow;
    slow.bytesPerSecond = 200000;  // the 0.56 MB recording takes about 3 s
    link.SetUpstream(slow);
    ASSERT_NO_FATAL_FAILURE(OpenVideoTask("T-15"));
    panel->uploadTimeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    panel->OnSaveAndBack();
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }, 6000))
        << logs().Joined();
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    for (int i = 0; i < 90; ++i) loop().Step();
    EXPECT_EQ(HostMessages("from_unity_close_scene"), 1u);
    const std::vector<devserver::Report> reports = services->ReportsOf("uploadPtk");
    ASSERT_EQ(reports.size(), 1u) << logs().Joined();
    auto body = json::Parse(reports[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(json::Text((*body)["code"]), "200");
    EXPECT_EQ(services->ReportsOf("saveForm").size(), 1u) << logs().Joined();
    EXPECT_EQ(StoredVideos().size(), 1u);
}

// The video background follows the last choice, whatever order the pictures arrive in: "none"
// chosen while a picture loads stays none; a picture that cannot be loaded leaves the one shown.
TEST_F(UniSamePanelTest, TheLastChoiceWinsAndABadPictureChangesNothing) {
    BuildScene();
    panel = GameObject::FindObjectOfType<UniSamePanel>(true);
    ASSERT_NE(panel, nullptr);
    RawImage* screen = panel->bgImage.get();
    RawImage* record = panel->recordBgImage.get();
    ASSERT_TRUE(screen && record);
    auto settle = [&] {
        for (int i = 0; i < 5; ++i) loop().Step();
    };
    auto shown = [&] {
        const bool on = screen->enabled() && screen->texture;
        EXPECT_EQ(on, record->enabled() && record->texture != nullptr);
        EXPECT_EQ(screen->texture, record->texture);
        return on ? panel->videoBackground() : std::string("-");
    };
    struct Step {
        std::vector<std::string> choices;  // in one frame
        std::string shown;                 // then, "-" for no picture
    };
    const Step steps[] = {
        {{"bg_city", "bg_beach"}, "bg_beach"},
        {{"bg_city", ""}, "-"},
        {{"bg_snow"}, "bg_snow"},
        {{"bg_no_such_picture"}, "bg_snow"},
    };
    for (const Step& step : steps) {
        for (const std::string& choice : step.choices) panel->SetVideoBackground(choice);
        settle();
        EXPECT_EQ(shown(), step.shown) << step.choices.back();
    }
    EXPECT_TRUE(logs().Contains("the background bg_no_such_picture could not be loaded"));
}

}  // namespace
}  // namespace velk
