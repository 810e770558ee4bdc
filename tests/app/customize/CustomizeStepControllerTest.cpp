// The step bar on a loaded avatar: each step shows its panel and writes its line, step 0
// enables the idle tap, and idle gestures cycle through the gender's list.
#include <gtest/gtest.h>

#include "SceneFixture.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk::customize_test {
namespace {

class CustomizeStepControllerTest : public SceneFixture {
protected:
    // Loads `id` in the customisation view and waits for this load's report.
    VelkSDK::VelkAvatarBehavior* Load(const std::string& id) {
        const size_t loaded = Sent("from_unity_load_complete");
        Open("customize", id);
        EXPECT_TRUE(RunUntilSent("from_unity_load_complete", loaded + 1));
        auto* avatar = OnView<CustomizeSceneManager>(0)->avatar();
        if (!avatar) return nullptr;
        // The stage gives the avatar its idle and gesture clips.
        EXPECT_GE(avatar->GetAnimationNames().size(), 4u);
        return avatar;
    }
    CustomizeStepController* Steps() { return OnView<CustomizeStepController>(0); }
};

TEST_F(CustomizeStepControllerTest, StepsShowTheirPanelAndWriteTheirLine) {
    ASSERT_NE(Load("1001"), nullptr);
    CustomizeStepController* steps = Steps();
    CustomizePanelController* panels = OnView<CustomizePanelController>(0);
    ASSERT_EQ(panels->systemPanels.size(), 3u);
    EXPECT_TRUE(steps->bEnableAvatarIdleClick);  // the loaded avatar starts at step 0
    struct Case {
        int step;
        int shownPanel;  // -1: the panels stay as they were
        const char* line;
    };
    for (const Case& c :
         {Case{2, 1, "Switch to Panel_Background"}, Case{3, 2, "Switch to Panel_Action"},
          Case{1, 0, "Switch to Panel_Dress"}, Case{0, 0, nullptr}, Case{7, 0, nullptr}}) {
        SCOPED_TRACE(c.step);
        logs().Clear();
        steps->OnStepBtnClick(c.step);
        EXPECT_EQ(steps->stepCounter(), c.step);
        EXPECT_TRUE(logs().Contains("OnStepBtnClick " + std::to_string(c.step)));
        if (c.line)
            EXPECT_TRUE(logs().Contains(c.line));
        else
            EXPECT_FALSE(logs().Contains("Switch to"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(panels->systemPanels[static_cast<size_t>(i)]->activeSelf(), i == c.shownPanel)
                << i;
        EXPECT_EQ(steps->bEnableAvatarIdleClick, c.step == 0);
    }
}

// The animation whose clip the avatar's controller was given since the last call ("" for none;
// several joined by '+'); the played slots are emptied for the next gesture.
std::string PlayedAnimation(VelkSDK::VelkAvatarBehavior* avatar) {
    auto* cartoon = dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(avatar);
    auto controller =
        cartoon && cartoon->animation() ? cartoon->animation()->overrideController() : nullptr;
    if (!controller) return "no controller";
    std::string played;
    for (const char* state : {"State_1", "State_2"}) {
        AnimationClipPtr clip = controller->Get(state);
        if (!clip) continue;
        for (const std::string& name : avatar->GetAnimationNames()) {
            VelkSDK::VelkAnimationInfo* info = avatar->GetAnimationInfoByName(name);
            if (info && info->animClip == clip) played += (played.empty() ? "" : "+") + name;
        }
        controller->Set(state, nullptr);
    }
    return played;
}

TEST_F(CustomizeStepControllerTest, IdleGesturesCycleThroughTheGendersList) {
    struct Case {
        const char* id;
        std::vector<size_t> names;  // animation name indexes played by successive taps
        std::vector<int> slots;     // the idle index logged with each
    };
    for (const Case& c :
         {Case{"1001", {2, 3, 2, 3}, {0, 1, 0, 1}}, Case{"1002", {1, 2, 3, 1}, {0, 1, 2, 0}}}) {
        SCOPED_TRACE(c.id);
        if (!sent.empty()) loop().RunFor(1.1);
        VelkSDK::VelkAvatarBehavior* avatar = Load(c.id);
        ASSERT_NE(avatar, nullptr);
        const auto names = avatar->GetAnimationNames();
        CustomizeStepController* steps = Steps();
        steps->avatarClickIdleIndex = 0;
        PlayedAnimation(avatar);
        for (size_t i = 0; i < c.names.size(); ++i) {
            SCOPED_TRACE(i);
            logs().Clear();
            steps->PlayCartoonIdle();
            std::string played;
            for (int frame = 0; frame < 300 && played.empty(); ++frame) {
                loop().Step();
                played = PlayedAnimation(avatar);
            }
            EXPECT_EQ(played, names[c.names[i]]);
            EXPECT_TRUE(logs().Contains("PlayCartoonIdle idleName:" + names[c.names[i]] +
                                        " avatarClickIdleIndex:" + std::to_string(c.slots[i])));
        }
    }
    // An index left beyond a shorter list starts over.
    Steps()->avatarClickIdleIndex = 5;
    Steps()->PlayCartoonIdle();
    EXPECT_EQ(Steps()->avatarClickIdleIndex, 1);
}

}  // namespace
}  // namespace velk::customize_test
