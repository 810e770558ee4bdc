#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/input/Input.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class InputTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Input::Reset();
        Input::AttachToCurrentLoop();
    }
    void TearDown() override {
        Input::Reset();
        EngineFixture::TearDown();
    }
};

TEST_F(InputTest, TouchPhasesAdvanceOncePerFrame) {
    Input::InjectTouch(3, TouchPhase::Began, {10, 20});
    EXPECT_EQ(Input::touchCount(), 0);  // nothing until the frame applies it
    loop().Step();
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
    EXPECT_EQ(Input::GetTouch(0).fingerId, 3);

    Input::InjectTouch(3, TouchPhase::Moved, {15, 20});
    Input::InjectTouch(3, TouchPhase::Moved, {18, 24});
    loop().Step();
    Touch t = Input::GetTouch(0);
    EXPECT_EQ(t.phase, TouchPhase::Moved);
    EXPECT_EQ(t.position, glm::vec2(18, 24));
    EXPECT_EQ(t.deltaPosition, glm::vec2(8, 4));

    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
    EXPECT_EQ(Input::GetTouch(0).deltaPosition, glm::vec2(0, 0));

    Input::InjectTouch(3, TouchPhase::Ended, {18, 24});
    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
    loop().Step();
    EXPECT_EQ(Input::touchCount(), 0);
    EXPECT_EQ(Input::GetTouch(5).fingerId, 0);  // a bad index reads as a default touch
}

TEST_F(InputTest, ATapWithinOneFrameIsSeenAsBeganThenEnded) {
    Input::InjectTouch(1, TouchPhase::Began, {5, 5});
    Input::InjectTouch(1, TouchPhase::Ended, {5, 5});
    Input::InjectKey(KeyCode::A, true);
    Input::InjectKey(KeyCode::A, false);
    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::A));
    EXPECT_TRUE(Input::GetKey(KeyCode::A));
    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
    EXPECT_FALSE(Input::GetKey(KeyCode::A));
    EXPECT_TRUE(Input::GetKeyUp(KeyCode::A));
    EXPECT_FALSE(Input::GetKeyDown(KeyCode::A));
    loop().Step();
    EXPECT_EQ(Input::touchCount(), 0);
    EXPECT_FALSE(Input::GetKeyUp(KeyCode::A));
}

TEST_F(InputTest, MouseButtonsAndAxes) {
    EXPECT_FALSE(Input::mousePresent());
    Input::InjectMousePosition({100, 100});
    loop().Step();
    EXPECT_TRUE(Input::mousePresent());
    EXPECT_EQ(Input::GetAxis("Mouse X"), 0.0f);  // the first position is no movement
    Input::InjectMousePosition({130, 90});
    Input::InjectMouseButton(0, true);
    loop().Step();
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse X"), 3.0f);
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse Y"), -1.0f);
    EXPECT_EQ(Input::GetAxis("Vertical"), 0.0f);
    EXPECT_TRUE(Input::GetMouseButtonDown(0));
    EXPECT_TRUE(Input::GetMouseButton(0));
    EXPECT_FALSE(Input::GetMouseButton(7));
    loop().Step();
    EXPECT_FALSE(Input::GetMouseButtonDown(0));
    EXPECT_TRUE(Input::GetMouseButton(0));
}

TEST_F(InputTest, BadInjectionsAreIgnored) {
    Input::InjectTouch(1, TouchPhase::Moved, {1, 1});       // no such finger
    Input::InjectTouch(2, TouchPhase::Stationary, {1, 1});  // not an event
    Input::InjectTouch(3, TouchPhase::Began, {std::nanf(""), 1});
    Input::InjectKey(KeyCode::None, true);
    Input::InjectKey(static_cast<KeyCode>(999), true);
    Input::InjectMouseButton(-1, true);
    for (int i = 0; i < Input::kMaxTouches + 3; ++i)
        Input::InjectTouch(100 + i, TouchPhase::Began, {1, 1});
    loop().Step();
    EXPECT_EQ(Input::touchCount(), Input::kMaxTouches);
    EXPECT_FALSE(Input::mousePresent());
}

TEST_F(InputTest, KeyNames) {
    struct Case {
        const char* name;
        KeyCode key;
    };
    for (Case c : {Case{"A", KeyCode::A}, Case{"z", KeyCode::Z}, Case{"7", KeyCode::Alpha7},
                   Case{"Enter", KeyCode::Return}, Case{"ESCAPE", KeyCode::Escape},
                   Case{"left", KeyCode::LeftArrow}}) {
        auto k = Input::KeyFromName(c.name);
        ASSERT_TRUE(k.has_value()) << c.name;
        EXPECT_EQ(*k, c.key) << c.name;
    }
    EXPECT_FALSE(Input::KeyFromName("").has_value());
    EXPECT_FALSE(Input::KeyFromName("AB").has_value());
}

TEST_F(InputTest, TouchesFromAnotherThreadArriveInOrder) {
    std::thread host([] {
        Input::InjectTouch(0, TouchPhase::Began, {0, 0});
        for (int i = 1; i <= 100; ++i)
            Input::InjectTouch(0, TouchPhase::Moved, {static_cast<float>(i), 0});
    });
    host.join();
    loop().Step();
    loop().Step();
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::GetTouch(0).position, glm::vec2(100, 0));
}

}  // namespace
}  // namespace velk
