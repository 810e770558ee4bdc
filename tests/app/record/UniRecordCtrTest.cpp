// The record controller: task parsing and clip names, then whole record scenes against the
// task backend and avatar service of the devserver (single steps reusing their avatar, the
// switch between single and two-person stages, empty tasks and failures).
#include <gtest/gtest.h>

#include "RecordFixture.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/devserver/Server.h"
#include "velk/testing/GifFrames.h"
#include "velk/ui/Canvas.h"

#include <filesystem>

namespace velk::record_test {
namespace {

using VelkSDK::GenType;

class UniRecordCtrTest : public RecordTest {
protected:
    // A recording of the avatar dancing: 4 s of clip at 15 frames per second; every frame,
    // the first included, shows the avatar in colour in front of the transparent background;
    // the picture moves from frame to frame.
    static void ExpectDancingAvatar(const testing::GifPicture& gif) {
        EXPECT_EQ(gif.width, UniGifRecorder::imageWidth);
        EXPECT_EQ(gif.height, UniGifRecorder::imageHeight);
        ASSERT_GE(gif.frames.size(), 50u);
        const size_t canvas = static_cast<size_t>(gif.width) * static_cast<size_t>(gif.height);
        const uint8_t background[3] = {211, 214, 222};  // made transparent, so not seen either
        const size_t second = testing::ForegroundPixels(gif.frames[1], background);
        size_t moving = 0;
        for (size_t i = 0; i < gif.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const size_t shown = testing::ForegroundPixels(gif.frames[i], background);
            EXPECT_GT(shown, canvas / 50) << "the avatar is in the picture";
            EXPECT_LT(shown, canvas / 2) << "the background is transparent around it";
            EXPECT_GT(shown, second / 2) << "a frame as full as the next ones";
            EXPECT_GT(testing::ForegroundBrightness(gif.frames[i], background), 60.0)
                << "not black";
            if (i > 0 && testing::ChangedPixels(gif.frames[i - 1], gif.frames[i]) > 300) ++moving;
        }
        EXPECT_GT(moving, gif.frames.size() * 3 / 4) << "the avatar dances";
    }
};
// Task parsing and clip names need no content or services.
class UniRecordCtrParseTest : public RecordDataTest {};

TEST_F(UniRecordCtrParseTest, ParseDataReadsSingleAndTwoPersonTasks) {
    UniRecordCtr ctr;
    ctr.ParseData(R"([
      {"task_type":"single","avatar_id":1001,"gender":"male","task_data":[
        {"id":"s1","animation_id":"twist_m","hair_id":"h","cloths_id":"c","pants_id":"p","shoes_id":"f","bg_id":"b"},
        {"id":"s2","animation_id":"hiphop_1_m"}]},
      {"task_type":"single","avatar_id":-1,"gender":"male","task_data":[{"id":"s3","animation_id":"twist_f"}]},
      {"task_type":"persons","avatar_id":"1001,1002","task_data":[{"id":"p1","temp_id":"2","man":"m","woman":"w"}]},
      {"task_type":"single","avatar_id":"not a number","task_data":"no steps"}
    ])");
    ASSERT_EQ(ctr.gif_data.size(), 4u);
    const ItemData& first = ctr.gif_data[0];
    EXPECT_EQ(first.taskType, TaskType::SINGLE);
    EXPECT_EQ(first.avatar_id, 1001);
    EXPECT_EQ(first.gType, GenType::MALE);
    EXPECT_EQ(first.animation_ids, "twist_m");
    EXPECT_EQ(first.hair_id + first.cloths_id + first.pants_id + first.shoes_id + first.bg_id,
              "hcpfb");
    EXPECT_EQ(first.Id, "s1");
    EXPECT_EQ(ctr.gif_data[1].Id, "s2");
    // An absent single avatar is -1 and female whatever the gender says.
    EXPECT_EQ(ctr.gif_data[2].avatar_id, -1);
    EXPECT_EQ(ctr.gif_data[2].gType, GenType::FEMALE);
    const ItemData& pair = ctr.gif_data[3];
    EXPECT_EQ(pair.taskType, TaskType::PERSONS);
    EXPECT_EQ(pair.ids, "1001,1002");
    EXPECT_EQ(pair.avatar_id, -1);
    EXPECT_EQ(pair.tempId + pair.man + pair.woman + pair.Id, "2mwp1");

    // Text that is no task array yields no steps.
    for (const char* bad : {"", "{", R"({"task_type":"single"})", "42"}) {
        ctr.ParseData(bad);
        EXPECT_TRUE(ctr.gif_data.empty()) << bad;
    }
}

TEST_F(UniRecordCtrParseTest, BackendAnimationIdsBecomeClipNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"twist_m", "A_M_twist_male"},
        {"hiphop_4_f", "A_F_hiphop_female_4"},
        {"HipHopDancing_1_f", "A_F_HipHopDancing1"},
        {"HipHopDancing_2", "A_M_HipHopDancing2"},
        {"HipHopDancing_2_f", "A_F_HipHopDancing2"},
        {"A_A_dazhaohu", "A_A_dazhaohu"},
        {"moonwalk", ""},
        {"", ""},
    };
    for (const auto& [id, clip] : cases) {
        ItemData item;
        item.animation_ids = id;
        EXPECT_EQ(UniRecordCtr::ChangeAnimNameFromServer(item), clip) << id;
    }
    EXPECT_TRUE(logs().Contains("ChangeAnimNameFromServer : moonwalk"));
}

TEST_F(UniRecordCtrTest, SingleTaskGeneratesItsAvatarOnceRecordsEveryStepAndCloses) {
    BuildScene();
    Open("record", "1001");
    ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }))
        << logs().Joined();
    EXPECT_EQ(HostMessages("from_unity_load_complete"), 1u);
    EXPECT_EQ(RequestsTo("/api1/Task/getTask"), 1u);
    // Two steps of the same avatar: one generation.
    EXPECT_EQ(RequestsTo("/api/v1/users/getAvatarById"), 1u) << logs().Joined();
    EXPECT_EQ(controller()->currentAvatarId, 1001);
    EXPECT_TRUE(controller()->gif_data.empty());
    EXPECT_EQ(panel()->progressText(), "录制完成");
    // The progress text lies on a canvas of the view, so it is drawn.
    ASSERT_TRUE(panel()->textProgress.get());
    EXPECT_NE(panel()->textProgress->gameObject()->GetComponentInParent<Canvas>(), nullptr);
    EXPECT_TRUE(logs().Contains("OnUploadGifSuccess filename:"));
    // One GIF per step in the GIF folder, named by the look hash and the clip; read back, each
    // shows the dancing avatar from its first frame on.
    std::vector<testing::GifPicture> dances;
    for (const char* clip : {"A_M_twist_male", "A_M_hiphop_male_1"}) {
        SCOPED_TRACE(clip);
        std::string path;
        for (const auto& entry :
             std::filesystem::directory_iterator(UniGifRecorder::GifDirectory()))
            if (entry.path().filename().string().ends_with(std::string("_") + clip + ".gif"))
                path = entry.path().string();
        ASSERT_FALSE(path.empty()) << logs().Joined();
        auto gif = testing::DecodeGifFile(path);
        ASSERT_TRUE(gif.has_value());
        ExpectDancingAvatar(*gif);
        dances.push_back(std::move(*gif));
    }
    // Each dance its own: the two recordings part after the cross-fade from idle.
    const size_t mid = dances[0].frames.size() / 2;
    ASSERT_LT(mid, dances[1].frames.size());
    EXPECT_GT(testing::ChangedPixels(dances[0].frames[mid], dances[1].frames[mid]), 1000u);
    ASSERT_NE(UniAvatarManager::Instance(), nullptr);
    EXPECT_EQ(UniAvatarManager::Instance()->sceneType, SceneType::NONE);
}

TEST_F(UniRecordCtrTest, SwitchingStepKindsReplacesTheStage) {
    struct Case {
        const char* name;
        const char* tasks;
        bool singleLeft, rigLeft;
    } cases[] = {
        {"single then persons",
         R"([{"task_type":"single","avatar_id":1001,"gender":"male","task_data":[{"id":"a","animation_id":"twist_m"}]},
             {"task_type":"persons","avatar_id":"1001,1002","task_data":[{"id":"b","temp_id":"1","man":"1001","woman":"1002"}]}])",
         false, true},
        {"persons then single",
         R"([{"task_type":"persons","avatar_id":"1001,1002","task_data":[{"id":"b","temp_id":"1","man":"1001","woman":"1002"}]},
             {"task_type":"single","avatar_id":1002,"gender":"female","task_data":[{"id":"a","animation_id":"twist_f"}]}])",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devserver::TaskConfig task;
        task.taskDataJson = c.tasks;
        server->SetTask(1001, task);
        hostMessages.clear();
        if (!controller()) BuildScene();
        UniAvatarManager::Instance()->sceneType = SceneType::NONE;
        loop().RunFor(1.5);  // past the session manager's window between two scene switches
        Open("record", "1001");
        ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }))
            << logs().Joined();
        EXPECT_EQ(controller()->_avatar.get() != nullptr, c.singleLeft);
        EXPECT_EQ(controller()->transf.get() != nullptr, c.rigLeft);
        EXPECT_EQ(panel()->progressText(), "录制完成");
    }
    EXPECT_TRUE(logs().Contains("ChangeAnimNameFromServer : "));
    server->SetTask(1001, devserver::TaskConfig{});
}

TEST_F(UniRecordCtrTest, EmptyTasksAndFailuresCloseTheScene) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* progress;  // "" : the error text of the fetch
        size_t generations;
    } cases[] = {
        {"no task data",
         [] {
             devserver::TaskConfig none;
             none.kind = "none";
             server->SetTask(1001, none);
         },
         "数据为空!!!", 0},
        {"task fetch fails",
         [] {
             devserver::Fault fault;
             fault.kind = devserver::Fault::Kind::Status;
             fault.status = 500;
             server->SetFault("/api1/Task/getTask", fault);
         },
         "", 0},
        // A failed generation records nothing: each of the two steps asks for its avatar,
        // and neither is recorded, uploaded or reported.
        {"avatar fails",
         [] {
             devserver::Fault fault;
             fault.kind = devserver::Fault::Kind::Status;
             fault.status = 500;
             server->SetFault("/api/v1/users/getAvatarById", fault);
         },
         "录制完成", 2},
    };
    BuildScene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearFaults();
        server->ClearRecords();
        server->SetTask(1001, devserver::TaskConfig{});
        c.arrange();
        hostMessages.clear();
        UniAvatarManager::Instance()->sceneType = SceneType::NONE;
        loop().RunFor(1.5);  // past the session manager's window between two scene switches
        Open("record", "1001");
        ASSERT_TRUE(RunUntil([&] { return HostMessages("from_unity_close_scene") > 0; }))
            << logs().Joined();
        if (*c.progress) {
            EXPECT_EQ(panel()->progressText(), c.progress);
        } else {
            EXPECT_NE(panel()->progressText(), "录制完成");
            EXPECT_FALSE(panel()->progressText().empty());
        }
        EXPECT_EQ(RequestsTo("/api/v1/users/getAvatarById"), c.generations);
        EXPECT_EQ(RequestsTo("/velk-dev/"), 0u);
        EXPECT_TRUE(services->ReportsOf("saveForm").empty());
    }
    server->ClearFaults();
    server->SetTask(1001, devserver::TaskConfig{});
}

// The single GIF panel given no duration (no such animation on the avatar, or no avatar yet)
// records nothing: no empty GIF is kept, told or uploaded.
TEST_F(UniRecordCtrTest, TheGifPanelRecordsNothingWithoutAnAnimation) {
    BuildScene();
    UIManager* ui = UIManager::Instance();
    ASSERT_NE(ui, nullptr);
    ui->Show(UIPanelType::UI_Loading_Gif,
             std::any(std::vector<std::any>{0.0f, std::string("A_M_twist_male"),
                                            std::string("0123456789ABCDEF")}));
    for (int i = 0; i < 30; ++i) loop().Step();
    EXPECT_TRUE(logs().Contains("DoRecorderGif A_M_twist_male: nothing to record"));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(AppPaths::InData("gif"), ec) || ec);
    EXPECT_EQ(HostMessages("from_unity_send_gif"), 0u);
    EXPECT_EQ(RequestsTo("/velk-dev/"), 0u);
}

}  // namespace
}  // namespace velk::record_test
