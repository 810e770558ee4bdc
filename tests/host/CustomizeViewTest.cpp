// The customisation view as a user meets it: velk-host scripts that only tap, drag and pinch
// named elements, against the local services and the sample content. A "probe" step the test
// adds reads the engine's state at that point of the script.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InProcessHost.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniFaceScreenCapture.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/core/Core.h"
#include "velk/host/runner/ScriptRunner.h"
#include "velk/log/Log.h"
#include "velk/media/Image.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/testing/Require.h"
#include "velk/testing/TempDir.h"
#include "velk/ui/Button.h"

namespace {

namespace fs = std::filesystem;
using velk::host::ScriptRunner;
using velk::host::StepStatus;

constexpr const char* kOpen =
    R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"wait": 0.5}
)";

// What a probe step saw.
struct Probe {
    float thin = -1, muscular = -1, thick = -1;
    glm::vec4 hairColor{0.0f};
    std::string hair, top, background;
    size_t undo = 0, redo = 0;
    bool undoInteractable = false, redoInteractable = false;
    float fieldOfView = 0;
    int step = -1;
    bool loadingShown = false;
    bool saving = false;
    // How often the host had heard of a saved profile by then.
    size_t savedSoFar = 0;
    // The grid item named by the probe's "item": its failure mark and download indicator.
    bool itemFailed = false, itemLoading = false;
    std::string chin, misc;
    bool stepBarShown = false, faceCaptureRunning = false;
    // What shows behind the avatar, and the background colour strip's marked colour ("" none).
    glm::vec4 backdrop{0.0f};
    std::string markedBackdrop;
};

bool Interactable(const char* name) {
    velk::GameObject* go = velk::GameObject::Find(name);
    auto* button = go ? go->GetComponent<velk::Button>() : nullptr;
    return button && button->interactable();
}

bool ActiveAt(velk::GameObject* root, const char* path) {
    velk::Transform* t = root ? root->transform()->Find(path) : nullptr;
    return t && t->gameObject()->activeInHierarchy();
}

Probe Read(const velk::Json& step) {
    Probe p;
    velk::UniAvatarManager* avatars = velk::UniAvatarManager::Instance();
    auto* avatar = dynamic_cast<VelkSDK::VelkAvatarBehavior*>(
        avatars && avatars->avatar() ? avatars->avatar()->AsComponent() : nullptr);
    if (avatar) {
        p.thin = avatar->GetBlendshapeWeight("thin_body");
        p.muscular = avatar->GetBlendshapeWeight("muscular_body");
        p.thick = avatar->GetBlendshapeWeight("thick_body");
        p.hairColor = avatar->GetHairColor();
        p.hair = avatar->GetCurrentAccName(VelkSDK::ItemLocation::HEAD);
        p.top = avatar->GetCurrentAccName(VelkSDK::ItemLocation::TORSO);
        p.chin = avatar->GetCurrentAccName(VelkSDK::ItemLocation::CHIN);
        p.misc = avatar->GetCurrentAccName(VelkSDK::ItemLocation::MISC);
    }
    if (velk::UniBackgroundManager* bg = velk::UniBackgroundManager::Instance()) {
        if (auto tex = bg->GetBackground().texture) p.background = bg->bgName.value_or(tex->name());
        p.backdrop = bg->GetBackground().color;
    }
    if (velk::GameObject* strip = velk::GameObject::Find("backgroundColorManager"))
        for (int i = 0; i < strip->transform()->childCount(); ++i) {
            velk::Transform* colour = strip->transform()->GetChild(i);
            velk::Transform* mark = colour->Find("Image");
            if (mark && mark->gameObject()->activeSelf()) p.markedBackdrop = colour->name();
        }
    velk::CommandManager* commands = velk::CommandManager::Instance();
    p.undo = commands->undoCommands().size();
    p.redo = commands->redoCommands().size();
    p.undoInteractable = Interactable("prevBtn");
    p.redoInteractable = Interactable("nextBtn");
    if (velk::Camera* camera = velk::Camera::main()) p.fieldOfView = camera->fieldOfView;
    if (auto* steps = velk::GameObject::FindObjectOfType<velk::CustomizeStepController>())
        p.step = steps->stepCounter();
    if (auto* scene = velk::GameObject::FindObjectOfType<velk::CustomizeSceneManager>())
        p.saving = scene->saveInProgress();
    velk::UIManager* ui = velk::UIManager::Existing();
    velk::BasePanel* panel = ui ? ui->PooledPanel(velk::UIPanelType::UI_Loading_Avatar) : nullptr;
    p.loadingShown = panel && panel->gameObject()->activeInHierarchy();
    if (velk::GameObject* bar = velk::GameObject::Find("StepBar"))
        p.stepBarShown = bar->activeInHierarchy();
    if (auto* tool = velk::GameObject::FindObjectOfType<velk::UniFaceScreenCapture>())
        p.faceCaptureRunning = tool->running();
    if (step.contains("item")) {
        velk::GameObject* item = velk::GameObject::Find(step["item"].get<std::string>());
        p.itemFailed = ActiveAt(item, "Download/Failed");
        p.itemLoading = ActiveAt(item, "Download/Loading");
    }
    return p;
}

struct HostRun {
    int code = -1;
    std::string out, err, log;
    std::map<std::string, Probe> probes;
};

std::string DataDir(const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return (velk::testing::ProcessTempDir().path() / (std::string(info->name()) + suffix)).string();
}

// Plays `script` through velk-host with the probe step and a step "press_twice" that presses
// an element with two fingers in the same frame and lifts both in the next.
// A step "stored_profile" puts its object as the look the avatar service keeps for avatar 1001
// (in the local services' database of the --data-dir folder).
HostRun Play(const std::string& script, std::vector<std::string> args) {
    HostRun run;
    velk::log::ScopedCapture capture;
    std::string dataDir;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--data-dir") dataDir = args[i + 1];
    auto extend = [&run, dataDir](ScriptRunner& runner) {
        runner.AddStep(
            "stored_profile", {}, [dataDir](const velk::Json& step, ScriptRunner&, std::string& e) {
                const std::string db = dataDir + "/devserver/devserver.sqlite";
                const std::string sql = "UPDATE avatars SET profile = '" +
                                        step["stored_profile"].dump() + "' WHERE id = 1001";
                sqlite3* h = nullptr;
                char* why = nullptr;
                const bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
                                sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &why) == SQLITE_OK &&
                                sqlite3_changes(h) == 1;
                if (!ok) e = "cannot store the profile: " + std::string(why ? why : "");
                sqlite3_free(why);
                sqlite3_close(h);
                return ok ? StepStatus::Ok : StepStatus::BadLine;
            });
        runner.AddStep("probe", {"item"},
                       [&run](const velk::Json& step, ScriptRunner& runner, std::string&) {
                           Probe p = Read(step);
                           p.savedSoFar += runner.ReceivedCount("from_unity_saved_profile");
                           run.probes[step["probe"].get<std::string>()] = p;
                           return StepStatus::Ok;
                       });
        // Limits the face capture tool's beards and glasses to a few.
        runner.AddStep(
            "face_counts", {"misc"}, [](const velk::Json& step, ScriptRunner&, std::string& e) {
                auto* tool = velk::GameObject::FindObjectOfType<velk::UniFaceScreenCapture>();
                if (!tool) {
                    e = "no face capture tool";
                    return StepStatus::BadLine;
                }
                tool->chinCount = step["face_counts"].get<int>();
                tool->miscCOunt = step["misc"].get<int>();
                return StepStatus::Ok;
            });
        runner.AddStep(
            "press_twice", {}, [](const velk::Json& step, ScriptRunner& r, std::string& e) {
                velk::GameObject* go =
                    velk::GameObject::Find(step["press_twice"].get<std::string>());
                auto* rt = go ? go->GetComponent<velk::RectTransform>() : nullptr;
                if (!rt) {
                    e = "nothing to press";
                    return StepStatus::BadLine;
                }
                const auto c = rt->GetScreenCorners();
                const glm::vec2 at = (c[0] + c[2]) * 0.5f;
                for (int finger : {0, 1})
                    velk_host_inject_touch(r.host(), finger, VELK_HOST_TOUCH_BEGAN, at.x, at.y);
                velk_host_step(r.host(), 1);
                for (int finger : {0, 1})
                    velk_host_inject_touch(r.host(), finger, VELK_HOST_TOUCH_ENDED, at.x, at.y);
                velk_host_step(r.host(), 1);
                return StepStatus::Ok;
            });
    };
    args.push_back("-");
    auto r = velk::host_test::RunHostMain(std::move(args), script, extend);
    run.code = r.code;
    run.out = std::move(r.out);
    run.err = std::move(r.err);
    run.log = capture.sink().Joined();
    return run;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Per-pixel mean of the absolute channel differences, as a fraction of full scale.
double MeanDifference(const std::string& a, const std::string& b) {
    auto load = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        return velk::media::DecodePng(bytes.data(), bytes.size());
    };
    auto x = load(a), y = load(b);
    if (!x || !y || x.value().width != y.value().width || x.value().height != y.value().height)
        return 1.0;
    const auto& p = x.value().rgba;
    const auto& q = y.value().rgba;
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) sum += std::abs(static_cast<int>(p[i]) - q[i]);
    return sum / (255.0 * static_cast<double>(p.size()));
}

class CustomizeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!velk::GraphicsAvailable(&why)) VELK_SKIP_OR_FAIL("no offscreen GL: " + why);
        if (velk::testing::SampleContentDir().empty()) VELK_SKIP_OR_FAIL("no sample content");
    }
};

TEST_F(CustomizeViewTest, ASavedLookOpensTheSameInTheNextRun) {
    const std::string data = DataDir();
    const std::string out = data + "/out";
    HostRun first = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.3}
{"tap": "hairM01_04"}
{"tap": "scrollManager/Colors/Color_7"}
{"tap": "clothBtn"}
{"wait": 0.3}
{"tap": "tShirtM01_03"}
{"tap": "BsBtn"}
{"drag": {"from": "slider3/Handle Slide Area/Handle", "to": [520, 247], "frames": 8}}
{"tap": "stepBtn_Background"}
{"wait": 0.5}
{"tap": "bg_city"}
{"wait": 0.3}
{"tap": "stepBtn_Start"}
{"wait": 1.0}
{"probe": "edited"}
{"snapshot": "edited.png", "width": 180, "height": 320}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 30}
)",
                         {"--data-dir", data, "--out", out});
    ASSERT_EQ(first.code, 0) << first.err;
    const Probe& edited = first.probes["edited"];
    EXPECT_EQ(edited.hair, "hairM01_04");
    EXPECT_EQ(edited.top, "tShirtM01_03");
    EXPECT_EQ(edited.background, "bg_city");
    EXPECT_GT(edited.thick, 50.0f);

    // A second run on the same data folder: the service hands back the saved look.
    HostRun second = Play(std::string(kOpen) + R"({"wait": 1.0}
{"probe": "reopened"}
{"snapshot": "reopened.png", "width": 180, "height": 320}
)",
                          {"--data-dir", data, "--out", out});
    ASSERT_EQ(second.code, 0) << second.err;
    const Probe& reopened = second.probes["reopened"];
    EXPECT_EQ(reopened.hair, edited.hair);
    EXPECT_EQ(reopened.top, edited.top);
    EXPECT_EQ(reopened.background, edited.background);
    EXPECT_NEAR(reopened.thick, edited.thick, 0.01f);
    EXPECT_EQ(reopened.hairColor, edited.hairColor);
    // It opens at step 0 with nothing to undo.
    EXPECT_EQ(reopened.step, 0);
    EXPECT_EQ(reopened.undo, 0u);
    EXPECT_FALSE(reopened.undoInteractable);
    EXPECT_LT(MeanDifference(out + "/edited.png", out + "/reopened.png"), 0.01);
    std::error_code ec;
    fs::remove_all(data, ec);
}

// The look the avatar service keeps for avatar 1001 in the local services of `dataDir`.
std::string StoredProfile(const std::string& dataDir) {
    std::string out;
    sqlite3* h = nullptr;
    if (sqlite3_open((dataDir + "/devserver/devserver.sqlite").c_str(), &h) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT profile FROM avatars WHERE id = 1001", -1, &q, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close(h);
    return out;
}

// One look stored three ways: by item numbers, by model names and by the older names that
// the catalogue translates. Each opens as the same picture and saves under the model names.
// The content has no built-in copy of the hair, so it can only come from a content bundle.
TEST_F(CustomizeViewTest, ALookStoredByNumbersOrOlderNamesOpensAsByModelNames) {
    const std::string base = DataDir();
    const fs::path content = fs::path(base) / "content";
    fs::create_directories(base);
    fs::copy(velk::testing::SampleContentDir(), content, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(content / "DefaultAcc" / "hairM01_10.json"));
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"names",
         R"("head":"hairM01_10","torso":"tShirtM01_04","legs":"pantsM01_01","chin":"moustacheM01_01")"},
        {"numbers", R"("head":"10010","torso":"40004","legs":"50001","chin":"30002")"},
        {"older",
         R"("head":"hairM1001","torso":"TShirt05","legs":"Blackjean","chin":"beardM0102")"},
    };
    for (const auto& [name, items] : spellings) {
        SCOPED_TRACE(name);
        const std::string data = base + "/" + name;
        const std::string script =
            R"({"stored_profile": {"gender":"male",)" + items +
            R"(,"feet":"shoesM0101","glass":"","hairColor":"271E19","blendshape1":"0","blendshape2":"0","blendshape3":"0","init":"0","background1":"","background2":"8FA3BF"}}
)" + kOpen + R"({"wait": 1.0}
{"probe": "opened"}
{"snapshot": "opened.png", "width": 180, "height": 320}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 30}
)";
        HostRun run =
            Play(script, {"--data-dir", data, "--out", data, "--content", content.string()});
        ASSERT_EQ(run.code, 0) << run.err;
        const Probe& opened = run.probes["opened"];
        EXPECT_EQ(opened.hair, "hairM01_10");
        EXPECT_EQ(opened.top, "tShirtM01_04");
        EXPECT_EQ(opened.chin, "moustacheM01_01");
        EXPECT_EQ(opened.hairColor, glm::vec4(0x27 / 255.0f, 0x1E / 255.0f, 0x19 / 255.0f, 1.0f));
        EXPECT_EQ(run.log.find("can't get:"), std::string::npos) << run.log;
        const std::string stored = StoredProfile(data);
        EXPECT_NE(stored.find(R"("head":"hairM01_10","torso":"tShirtM01_04","legs":"pantsM01_01")"),
                  std::string::npos)
            << stored;
        EXPECT_NE(stored.find(R"("hairColor":"271E19")"), std::string::npos) << stored;
        EXPECT_LT(MeanDifference(base + "/names/opened.png", data + "/opened.png"), 0.002);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
}

// A swipe down from the top of the open bottom panel closes it to step 0 once it runs more than
// 80 pixels down; a shorter one leaves the panel open.
TEST_F(CustomizeViewTest, ASwipeDownOnTheBottomPanelClosesIt) {
    const std::string data = DataDir();
    const std::string out = data + "/out";
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.5}
{"drag": {"from": [360, 680], "to": [370, 610], "frames": 6}}
{"wait": 0.5}
{"probe": "short"}
{"drag": {"from": [360, 680], "to": [360, 590], "frames": 6}}
{"wait": 0.5}
{"probe": "swiped"}
{"snapshot": "swiped.png", "width": 180, "height": 320}
)",
                       {"--data-dir", data, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.probes["short"].step, 1);
    EXPECT_EQ(run.probes["swiped"].step, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
}

// Undo puts back an empty slot: glasses put on where there were none come off again, and so
// does a beard chosen after the beard was taken off; redo puts the glasses back on.
TEST_F(CustomizeViewTest, UndoOfAnItemOnAnEmptySlotTakesItOff) {
    const std::string data = DataDir();
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.3}
{"tap": "miscBtn"}
{"wait": 1.0}
{"probe": "start"}
{"tap": "glassesM01_02"}
{"wait": 0.5}
{"probe": "glasses"}
{"tap": "prevBtn"}
{"wait": 0.5}
{"probe": "glassesUndone"}
{"tap": "nextBtn"}
{"wait": 0.5}
{"probe": "glassesRedone"}
{"tap": "prevBtn"}
{"tap": "chinBtn"}
{"wait": 0.3}
{"tap": "moustacheM_undo"}
{"tap": "moustacheM01_02"}
{"wait": 0.5}
{"probe": "beard"}
{"tap": "prevBtn"}
{"wait": 0.5}
{"probe": "beardUndone"}
{"tap": "prevBtn"}
{"wait": 0.5}
{"probe": "beardBack"}
)",
                       {"--data-dir", data});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string firstBeard = run.probes["start"].chin;
    EXPECT_FALSE(firstBeard.empty());
    EXPECT_EQ(run.probes["start"].misc, "");
    EXPECT_EQ(run.probes["glasses"].misc, "glassesM01_02");
    EXPECT_EQ(run.probes["glassesUndone"].misc, "");
    EXPECT_TRUE(run.probes["glassesUndone"].redoInteractable);
    EXPECT_EQ(run.probes["glassesRedone"].misc, "glassesM01_02");
    EXPECT_EQ(run.probes["beard"].chin, "moustacheM01_02");
    EXPECT_EQ(run.probes["beardUndone"].chin, "");
    EXPECT_EQ(run.probes["beardBack"].chin, firstBeard);
    std::error_code ec;
    fs::remove_all(data, ec);
}

// The backdrop as the user sees it: a look saved while nothing was chosen keeps the colour the
// screen showed (the camera's), so reopening the view shows the same; the colour strip marks
// only the colour shown, and undoing the first colour change brings that colour back.
TEST_F(CustomizeViewTest, TheBackdropIsSavedAsShownAndTheColourStripFollowsIt) {
    const std::string data = DataDir();
    const std::string out = data + "/out";
    HostRun run = Play(std::string(kOpen) + R"({"wait": 0.5}
{"probe": "opened"}
{"snapshot": "opened.png", "width": 180, "height": 320}
{"tap": "stepBtn_Background"}
{"wait": 1.0}
{"probe": "firstPanel"}
{"tap": "stepBtn_Start"}
{"wait": 0.5}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 30}
{"wait": 1.5}
)" + kOpen + R"({"wait": 0.5}
{"probe": "reopened"}
{"snapshot": "reopened.png", "width": 180, "height": 320}
{"tap": "stepBtn_Background"}
{"wait": 1.0}
{"probe": "panel"}
{"tap": "backgroundColorManager/Color_2"}
{"wait": 0.3}
{"probe": "coloured"}
{"tap": "prevBtn"}
{"wait": 0.3}
{"probe": "undone"}
)",
                       {"--data-dir", data, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    // Colours as a profile keeps them: 8 bits a channel.
    auto rgb = [&run](const char* probe) {
        const glm::vec4 c = run.probes[probe].backdrop;
        return glm::ivec3(glm::round(glm::vec3(c) * 255.0f));
    };
    const glm::ivec3 shown = rgb("opened");
    EXPECT_EQ(run.probes["firstPanel"].markedBackdrop, "");
    EXPECT_EQ(rgb("reopened"), shown);
    EXPECT_LT(MeanDifference(out + "/opened.png", out + "/reopened.png"), 0.01);
    EXPECT_EQ(run.probes["panel"].markedBackdrop, "");
    EXPECT_EQ(run.probes["coloured"].markedBackdrop, "Color_2");
    EXPECT_NE(rgb("coloured"), shown);
    EXPECT_EQ(rgb("undone"), shown);
    EXPECT_EQ(run.probes["undone"].markedBackdrop, "");
    std::error_code ec;
    fs::remove_all(data, ec);
}

// The back button takes taps above the loading panel of a save: pressed while the request is
// out, and pressed while the saved look's pictures are taken (the loading panel still up), it
// closes the view (once any success mark has gone).
TEST_F(CustomizeViewTest, BackDuringASaveClosesTheView) {
    const std::string data = DataDir();
    HostRun run = Play(std::string(kOpen) + R"({"tap": "saveProfileBtn"}
{"probe": "saving"}
{"tap": "backBtn"}
{"until": "from_unity_close_scene", "timeout": 10}
{"until": "from_unity_saved_profile", "timeout": 1}
{"wait": 3.0}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 30}
{"probe": "saved"}
{"tap": "backBtn"}
{"until": "from_unity_close_scene", "timeout": 10}
)",
                       {"--data-dir", data});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.probes["saving"].saving);
    EXPECT_TRUE(run.probes["saved"].loadingShown);
    EXPECT_EQ(Count(run.out, "from_unity_saved_profile"), 2u) << run.out;
    EXPECT_EQ(Count(run.out, "from_unity_close_scene"), 2u) << run.out;
    std::error_code ec;
    fs::remove_all(data, ec);
}

TEST_F(CustomizeViewTest, ASaveAnsweredAfterTheViewClosedIsNotReported) {
    const std::string data = DataDir();
    HostRun run = Play(std::string(kOpen) + R"({"wait": 1.0}
{"tap": "saveProfileBtn"}
{"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "gender": "male", "scene": "init", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"wait": 4.0}
)",
                       {"--data-dir", data});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.log.find("POST /api/v1/users/saveAvatarProfile -> 200"), std::string::npos);
    EXPECT_EQ(Count(run.out, "from_unity_saved_profile"), 0u) << run.out;
    EXPECT_EQ(run.log.find("Begin UpLoad"), std::string::npos) << run.log;
    std::error_code ec;
    fs::remove_all(data, ec);
}

TEST_F(CustomizeViewTest, UndoRestoresTheSliderWeightsExactlyAndHairColourIsNoStep) {
    const std::string data = DataDir();
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.3}
{"probe": "start"}
{"tap": "scrollManager/Colors/Color_8"}
{"probe": "coloured"}
{"tap": "BsBtn"}
{"drag": {"from": "slider3/Handle Slide Area/Handle", "to": [600, 247], "frames": 10}}
{"drag": {"from": "slider1", "to": [250, 487], "frames": 10}}
{"probe": "dragged"}
{"tap": "prevBtn"}
{"probe": "undone"}
{"tap": "nextBtn"}
{"probe": "redone"}
)",
                       {"--data-dir", data});
    ASSERT_EQ(run.code, 0) << run.err;
    const Probe& start = run.probes["start"];
    const Probe& coloured = run.probes["coloured"];
    const Probe& dragged = run.probes["dragged"];
    const Probe& undone = run.probes["undone"];
    const Probe& redone = run.probes["redone"];
    // The hair took the colour; nothing was recorded and undo stays off.
    EXPECT_NE(coloured.hairColor, start.hairColor);
    EXPECT_EQ(coloured.undo, 0u);
    EXPECT_FALSE(coloured.undoInteractable);
    // Two drags, two steps; the second began with a press on the track away from the handle.
    EXPECT_EQ(dragged.undo, 2u);
    EXPECT_TRUE(dragged.undoInteractable);
    EXPECT_FALSE(dragged.redoInteractable);
    EXPECT_GT(dragged.thick, 80.0f);
    EXPECT_NE(dragged.thin, start.thin);
    // Undo takes the last drag back to the very weight it started from, press included.
    EXPECT_EQ(undone.thin, start.thin);
    EXPECT_EQ(undone.thick, dragged.thick);
    EXPECT_EQ(undone.undo, 1u);
    EXPECT_TRUE(undone.redoInteractable);
    EXPECT_EQ(redone.thin, dragged.thin);
    EXPECT_EQ(redone.thick, dragged.thick);
    EXPECT_FALSE(redone.redoInteractable);
    // The hair colour survived all of it.
    EXPECT_EQ(redone.hairColor, coloured.hairColor);
    std::error_code ec;
    fs::remove_all(data, ec);
}

TEST_F(CustomizeViewTest, SaveRunsOnceAtATimeAndAFailedSaveCanBeRepeated) {
    const std::string data = DataDir();
    fs::create_directories(data);
    const std::string faults = data + "/faults.json";
    std::ofstream(faults) << R"({"faults": [{"path": "/api/v1/users/saveAvatarProfile",
        "kind": "status", "status": 500, "times": 1}]})";
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.3}
{"tap": "hairM01_03"}
{"press_twice": "saveProfileBtn"}
{"probe": "pressed"}
{"wait": 2.0}
{"probe": "failed"}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 30}
{"probe": "saved"}
)",
                       {"--data-dir", data, "--faults", faults, "--clock", "real"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.probes["pressed"].saving);
    EXPECT_TRUE(run.probes["pressed"].loadingShown);
    // The refused save hides the loading panel, keeps the look and lets the user try again.
    const Probe& failed = run.probes["failed"];
    EXPECT_FALSE(failed.saving);
    EXPECT_FALSE(failed.loadingShown);
    EXPECT_EQ(failed.hair, "hairM01_03");
    // The second press of the pair sent nothing of its own: no save has succeeded yet.
    EXPECT_EQ(failed.savedSoFar, 0u);
    EXPECT_EQ(Count(run.out, "from_unity_saved_profile"), 1u);
    EXPECT_EQ(run.probes["saved"].hair, "hairM01_03");
    // One request for the double press, one for the second try.
    EXPECT_EQ(Count(run.log, "POST /api/v1/users/saveAvatarProfile"), 2u) << run.log;
    std::error_code ec;
    fs::remove_all(data, ec);
}

TEST_F(CustomizeViewTest, AnItemThatCannotBeFetchedSaysSoAndChangesNothing) {
    // The sample content with one hair's model missing, as if its download failed.
    const std::string data = DataDir();
    const fs::path content = fs::path(data) / "content";
    fs::create_directories(data);
    fs::copy(velk::testing::SampleContentDir(), content, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(content / "DefaultAcc" / "hairM01_05.json"));
    ASSERT_TRUE(fs::remove(content / "bundles" / "accessories_1.velk"));
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.3}
{"tap": "clothBtn"}
{"wait": 0.3}
{"tap": "tShirtM01_02"}
{"tap": "prevBtn"}
{"tap": "hairBtn"}
{"wait": 0.3}
{"probe": "before"}
{"tap": "hairM01_05"}
{"wait": 0.5}
{"probe": "after", "item": "hairM01_05"}
)",
                       {"--data-dir", data, "--content", content.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const Probe& before = run.probes["before"];
    const Probe& after = run.probes["after"];
    EXPECT_EQ(before.undo, 0u);
    EXPECT_EQ(before.redo, 1u);
    EXPECT_TRUE(after.itemFailed);
    EXPECT_FALSE(after.itemLoading);
    EXPECT_EQ(after.hair, before.hair);
    // Nothing was recorded: the top's redo is still there.
    EXPECT_EQ(after.undo, 0u);
    EXPECT_EQ(after.redo, 1u);
    EXPECT_TRUE(after.redoInteractable);
    std::error_code ec;
    fs::remove_all(data, ec);
}

TEST_F(CustomizeViewTest, PinchesStayWithinTheCameraLimitsAndOnlyStillTapsPlayAnIdle) {
    const std::string data = DataDir();
    HostRun run = Play(std::string(kOpen) + R"({"probe": "start"}
{"pinch": {"at": "Image_AvatorRotator", "from": 100, "to": 500, "frames": 40}}
{"probe": "spread"}
{"pinch": {"at": "Image_AvatorRotator", "from": 500, "to": 100, "frames": 120}}
{"probe": "closed"}
{"tap": "Image_AvatorRotator"}
{"probe": "tapped"}
{"drag": {"from": "Image_AvatorRotator", "to": [370, 646], "frames": 1}}
{"probe": "ten"}
{"drag": {"from": "Image_AvatorRotator", "to": [371, 646], "frames": 1}}
{"probe": "eleven"}
{"tap": [60, 1000]}
{"probe": "beside"}
)",
                       {"--data-dir", data});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FLOAT_EQ(run.probes["start"].fieldOfView, 30.0f);
    EXPECT_FLOAT_EQ(run.probes["spread"].fieldOfView, 26.0f);
    EXPECT_FLOAT_EQ(run.probes["closed"].fieldOfView, 56.0f);
    // A tap on the avatar goes back to the default view and plays the first idle; a press that
    // moves 10 pixels plays the next; 11 pixels, or beside the avatar, none.
    EXPECT_FLOAT_EQ(run.probes["tapped"].fieldOfView, 30.0f);
    EXPECT_EQ(Count(run.log, "PlayCartoonIdle idleName:"), 2u) << run.log;
    EXPECT_NE(run.log.find("avatarClickIdleIndex:0"), std::string::npos);
    EXPECT_NE(run.log.find("avatarClickIdleIndex:1"), std::string::npos);
    std::error_code ec;
    fs::remove_all(data, ec);
}

}  // namespace

// The face capture tool under the key A: with the hair tab open it photographs the last hair
// with each of two beards and two pairs of glasses, one JPEG of the face rectangle each, named
// after the three items, with the step bar hidden meanwhile; a second A during the run starts
// nothing more.
TEST_F(CustomizeViewTest, KeyAPhotographsEachFaceAccessoryCombination) {
    const std::string data = DataDir();
    const std::string out = data + "/out";
    HostRun run = Play(std::string(kOpen) + R"({"tap": "stepBtn_Dress"}
{"wait": 0.5}
{"face_counts": 2, "misc": 2}
{"key": "A"}
{"wait": 1.5}
{"key": "A"}
{"probe": "running"}
{"wait": 4.0}
{"probe": "done"}
)",
                       {"--data-dir", data, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.probes["running"].faceCaptureRunning);
    EXPECT_FALSE(run.probes["running"].stepBarShown);
    const Probe& done = run.probes["done"];
    EXPECT_FALSE(done.faceCaptureRunning);
    EXPECT_TRUE(done.stepBarShown);
    EXPECT_EQ(done.hair, "hairM01_15");
    EXPECT_EQ(done.chin, "moustacheM01_01");
    EXPECT_EQ(done.misc, "glassesM01_01");

    const fs::path dir = fs::path(out) / "FaceCapture";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"hairM01_15-moustacheM01_01-glassesM01_01.jpg",
                                               "hairM01_15-moustacheM01_01-glassesM_undo.jpg",
                                               "hairM01_15-moustacheM_undo-glassesM01_01.jpg",
                                               "hairM01_15-moustacheM_undo-glassesM_undo.jpg"};
    EXPECT_EQ(names, expected);
    for (const std::string& name : expected)
        EXPECT_EQ(Count(run.log,
                        "\xE6\x88\xAA\xE5\xB1\x8F\xE4\xBA\x86\xE4\xB8\x80\xE5\xBC\xA0"
                        "\xE5\x9B\xBE\xE7\x89\x87: " +
                            name),
                  1u)
            << name;

    // Each picture is the 640 x 950 face rectangle; the glasses and the beard show in it.
    auto load = [&dir](const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto image = velk::media::DecodeJpeg(bytes.data(), bytes.size());
        return image ? image.value() : velk::media::Image{};
    };
    auto differ = [&load](const std::string& a, const std::string& b) {
        velk::media::Image x = load(a), y = load(b);
        if (x.width != 640 || x.height != 950 || y.width != 640 || y.height != 950) return -1.0;
        double sum = 0;
        for (size_t i = 0; i < x.rgba.size(); ++i)
            sum += std::abs(static_cast<int>(x.rgba[i]) - y.rgba[i]);
        return sum / (255.0 * static_cast<double>(x.rgba.size()));
    };
    EXPECT_GT(differ(expected[3], expected[2]), 0.003);  // glasses on
    EXPECT_GT(differ(expected[3], expected[1]), 0.003);  // beard on
}
