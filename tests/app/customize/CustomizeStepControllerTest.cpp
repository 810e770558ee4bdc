// The step bar on a loaded avatar: each step shows its panel and writes its line, step 0
// enables the idle tap, and idle gestures cycle through the gender's list.
#include <gtest/gtest.h>

#include "SceneFixture.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk::customize_test {
namespace {

class CustomizeStepControllerTest : public SceneFixture {
protected:
    // Loads `id` in the customisation view; the avatar gets four animation names at least.
    VelkSDK::VelkAvatarBehavior* Load(const std::string& id) {
        Open("customize", id);
        EXPECT_TRUE(RunUntilSent("from_unity_load_complete"));
        auto* avatar = OnView<CustomizeSceneManager>(0)->avatar();
        if (!avatar) return nullptr;
        for (const char* extra : {"extra_a", "extra_b", "extra_c", "extra_d"})
            if (avatar->GetAnimationNames().size() < 4) avatar->AddExtraAnimation(extra);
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
        for (size_t i = 0; i < c.names.size(); ++i) {
            logs().Clear();
            steps->PlayCartoonIdle();
            EXPECT_TRUE(logs().Contains("PlayCartoonIdle idleName:" + names[c.names[i]] +
                                        " avatarClickIdleIndex:" + std::to_string(c.slots[i])))
                << i;
        }
    }
    // An index left beyond a shorter list starts over.
    Steps()->avatarClickIdleIndex = 5;
    Steps()->PlayCartoonIdle();
    EXPECT_EQ(Steps()->avatarClickIdleIndex, 1);
}

}  // namespace
}  // namespace velk::customize_test
