/*
 * Checks the overlay's timed notices, its loading indicator and the rule for which overlay is the
 * current instance. Time is virtual and moves only through Frames(), at 30 steps a second, so each
 * delay is tested as a frame count. SetUp makes one overlay from its template, and the tests look
 * at which of its children are active.
 */
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class NoticesTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ResetBridgeBaseState();
        // Must come before Instantiate, which finds the template by name and whose result is used
        // without a check.
        RegisterBaseTemplates();
        overlay = Resources::Instantiate("Prefabs/UniLogTxt")->GetComponent<UniLogTxt>();
    }
    void TearDown() override {
        ResetBridgeBaseState();
        EngineFixture::TearDown();
    }
    bool Showing(int child) { return overlay->ChildAt(child)->activeSelf(); }
    // Frames of the 30 fps virtual clock.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) loop().Step();
    }
    UniLogTxt* overlay = nullptr;
};

TEST_F(NoticesTest, NewestOverlayIsTheInstance) {
    EXPECT_EQ(UniLogTxt::Instance(), overlay);
    auto* second = Resources::Instantiate("Prefabs/UniLogTxt")->GetComponent<UniLogTxt>();
    EXPECT_EQ(UniLogTxt::Instance(), second);
    GameObject::DestroyImmediate(second->gameObject());
    // Destroying the newest overlay does not bring back the older one, although that one still
    // exists.
    EXPECT_EQ(UniLogTxt::Instance(), nullptr);
}

TEST_F(NoticesTest, ToastShowsAtOnceAndHidesAfterTwoSecondsThenCallsBack) {
    int calls = 0;
    overlay->ShowLog("网络错误", [&] { ++calls; });
    EXPECT_TRUE(Showing(UniLogTxt::Toast));
    EXPECT_EQ(overlay->ToastText(), "网络错误");
    Frames(59);  // 1.97 s
    EXPECT_TRUE(Showing(UniLogTxt::Toast));
    EXPECT_EQ(calls, 0);
    // Makes 61 frames, or 2.03 s, just past the two-second limit.
    Frames(2);
    EXPECT_FALSE(Showing(UniLogTxt::Toast));
    EXPECT_EQ(calls, 1);
    // Three more seconds show that the callback does not run again.
    Frames(90);
    EXPECT_EQ(calls, 1);
}

TEST_F(NoticesTest, SecondToastReplacesTheTextAndTheFirstHideEndsItEarly) {
    overlay->ShowLog("first");
    Frames(30);  // 1 s
    overlay->ShowLog("second");
    EXPECT_EQ(overlay->ToastText(), "second");
    Frames(31);  // the first task hides it at 2 s, one second into the second toast
    EXPECT_FALSE(Showing(UniLogTxt::Toast));
    Frames(20);  // the second task showed it at 1.5 s already; it stays hidden
    EXPECT_FALSE(Showing(UniLogTxt::Toast));
}

TEST_F(NoticesTest, FlagShowsAfterHalfASecondForOneAndAHalf) {
    overlay->ShowFlag();
    EXPECT_FALSE(overlay->IsFlag());
    Frames(15);
    EXPECT_TRUE(overlay->IsFlag());
    // Another 1.53 s, just over the second and a half for which the flag shows.
    Frames(46);
    EXPECT_FALSE(overlay->IsFlag());
}

TEST_F(NoticesTest, FailShowsAtOnceAndLoadingHasNoTiming) {
    overlay->ShowFail();
    EXPECT_TRUE(Showing(UniLogTxt::Fail));
    Frames(61);
    EXPECT_FALSE(Showing(UniLogTxt::Fail));

    // Hiding an indicator that was not shown must do no harm.
    overlay->HideLoading();
    EXPECT_FALSE(Showing(UniLogTxt::Loading));
    overlay->ShowLoading();
    // Four seconds, twice the time after which a toast would be gone.
    Frames(120);
    EXPECT_TRUE(Showing(UniLogTxt::Loading));
    overlay->HideLoading();
    EXPECT_FALSE(Showing(UniLogTxt::Loading));
}

TEST_F(NoticesTest, DestroyedElementIsSkippedAndTheCallbackStillRuns) {
    int calls = 0;
    overlay->ShowLog("x", [&] { ++calls; });
    // The toast disappears while its hide task is still waiting, so the task has to check the
    // element before it touches it.
    GameObject::DestroyImmediate(overlay->ChildAt(UniLogTxt::Toast));
    Frames(61);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velk
