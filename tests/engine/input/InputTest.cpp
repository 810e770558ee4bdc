/*
 * Checks frame-driven input: events are injected at any moment, queued, and become visible when
 * the loop takes its next step. Each test repeats the same cycle of inject, step and query,
 * because a query made before the step still shows the previous frame. Input is reached through
 * static calls, so its state is shared by the whole process and the fixture resets it around each
 * test. The last test injects from a second thread while the main thread steps the loop.
 */
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/input/Input.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class InputTest : public testing::EngineFixture {
protected:
    // The engine fixture comes up first, since attaching needs a current loop. The reset then
    // precedes the attach, so touches or keys left by an earlier test are gone before frames are
    // delivered.
    void SetUp() override {
        EngineFixture::SetUp();
        Input::Reset();
        Input::AttachToCurrentLoop();
    }
    // Undone in reverse: input is reset while the fixture's loop still exists.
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

    // Two moves in one frame merge into one. The finger goes from (10, 20) to (18, 24), so the
    // delta is (8, 4) and the stop at (15, 20) is not reported.
    Input::InjectTouch(3, TouchPhase::Moved, {15, 20});
    Input::InjectTouch(3, TouchPhase::Moved, {18, 24});
    loop().Step();
    Touch t = Input::GetTouch(0);
    EXPECT_EQ(t.phase, TouchPhase::Moved);
    EXPECT_EQ(t.position, glm::vec2(18, 24));
    EXPECT_EQ(t.deltaPosition, glm::vec2(8, 4));

    // A frame without events for a held finger turns it stationary and zeroes its delta; a stale
    // delta would keep the finger moving.
    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
    EXPECT_EQ(Input::GetTouch(0).deltaPosition, glm::vec2(0, 0));

    // A lifted finger stays listed for one frame as Ended, so that callers can react, and leaves
    // the list on the next step.
    Input::InjectTouch(3, TouchPhase::Ended, {18, 24});
    loop().Step();
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
    loop().Step();
    EXPECT_EQ(Input::touchCount(), 0);
    EXPECT_EQ(Input::GetTouch(5).fingerId, 0);  // a bad index reads as a default touch
}

// A press and its release queued together are spread over two frames. Were both applied in one
// step, the key would already be up at the query and the tap would be lost.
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
    // The axes scale movement by a tenth: from (100, 100) to (130, 90) is 30 right and 10 down in
    // value, giving 3.0 and -1.0.
    Input::InjectMousePosition({130, 90});
    Input::InjectMouseButton(0, true);
    loop().Step();
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse X"), 3.0f);
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse Y"), -1.0f);
    EXPECT_EQ(Input::GetAxis("Vertical"), 0.0f);
    EXPECT_TRUE(Input::GetMouseButtonDown(0));
    EXPECT_TRUE(Input::GetMouseButton(0));
    // A button outside the known range reads as not pressed.
    EXPECT_FALSE(Input::GetMouseButton(7));
    loop().Step();
    EXPECT_FALSE(Input::GetMouseButtonDown(0));
    EXPECT_TRUE(Input::GetMouseButton(0));
}

TEST_F(InputTest, BadInjectionsAreIgnored) {
    Input::InjectTouch(2, TouchPhase::Began, {1, 1});
    loop().Step();
    Input::InjectTouch(2, TouchPhase::Stationary, {9, 9});  // not an event: finger 2 stays put
    Input::InjectTouch(1, TouchPhase::Moved, {1, 1});       // no such finger
    Input::InjectTouch(3, TouchPhase::Began, {std::nanf(""), 1});
    Input::InjectTouch(4, TouchPhase::Began, {1, INFINITY});
    // Keys outside the table, on both sides of it.
    for (int bad :
         {-1, 0, static_cast<int>(KeyCode::Count), static_cast<int>(KeyCode::Count) + 1, 999})
        Input::InjectKey(static_cast<KeyCode>(bad), true);
    // The values sit just outside the valid buttons 0 to 2, one on each side.
    Input::InjectMouseButton(-1, true);
    Input::InjectMouseButton(3, true);
    loop().Step();
    ASSERT_EQ(Input::touchCount(), 1);
    const Touch t = Input::GetTouch(0);
    EXPECT_EQ(t.fingerId, 2);
    EXPECT_EQ(t.position, glm::vec2(1, 1));
    EXPECT_EQ(t.phase, TouchPhase::Stationary);
    // Starts at 1 because key 0 is among the refused values. All three queries are checked, so a
    // bad injection cannot have landed on a neighbouring key.
    for (int k = 1; k < static_cast<int>(KeyCode::Count); ++k) {
        const auto key = static_cast<KeyCode>(k);
        EXPECT_FALSE(Input::GetKey(key) || Input::GetKeyDown(key) || Input::GetKeyUp(key)) << k;
    }
    for (int b = 0; b < 3; ++b)
        EXPECT_FALSE(Input::GetMouseButton(b) || Input::GetMouseButtonDown(b) ||
                     Input::GetMouseButtonUp(b))
            << b;
    // Refused button events must not make a mouse appear present either.
    EXPECT_FALSE(Input::mousePresent());

    // More fingers than the limit: the first ones in arrive, the rest are dropped.
    for (int i = 0; i < Input::kMaxTouches + 3; ++i)
        Input::InjectTouch(100 + i, TouchPhase::Began, {static_cast<float>(i), 0});
    loop().Step();
    ASSERT_EQ(Input::touchCount(), Input::kMaxTouches);
    EXPECT_EQ(Input::GetTouch(0).fingerId, 2);
    // Finger 2 still holds slot 0, which leaves kMaxTouches - 1 slots for the new fingers. Slot 1
    // therefore shows finger 100 at x = 0, slot 2 finger 101 at x = 1, and the last four injected
    // are dropped.
    for (int i = 1; i < Input::kMaxTouches; ++i) {
        EXPECT_EQ(Input::GetTouch(i).fingerId, 100 + i - 1) << i;
        EXPECT_EQ(Input::GetTouch(i).position, glm::vec2(static_cast<float>(i - 1), 0)) << i;
    }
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
    // Single letters and digits match in either case, but an empty name or two letters together
    // give no key.
    EXPECT_FALSE(Input::KeyFromName("").has_value());
    EXPECT_FALSE(Input::KeyFromName("AB").has_value());
}

TEST_F(InputTest, TouchesFromAnotherThreadArriveInOrder) {
    // Fifty taps from the host's input thread while the main thread runs frames: each press and
    // release shows in its own frame, in the order and at the place it was injected.
    constexpr int kTaps = 50;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 1; i <= kTaps; ++i) {
            Input::InjectTouch(0, TouchPhase::Began, {static_cast<float>(i), 0});
            Input::InjectTouch(0, TouchPhase::Ended, {static_cast<float>(i), 0});
        }
        done = true;
    });
    std::vector<std::pair<TouchPhase, float>> seen;
    // Fifty taps need 100 frames, one per press and one per release. Running 200 more once the
    // host is done leaves room to drain the queue, and the frame cap ends the loop if the host
    // never finishes.
    for (int frame = 0, after = 0; after < 4 * kTaps && frame < 1000000; ++frame) {
        // Read before the step, so a counted frame starts with every event already injected.
        if (done) ++after;
        loop().Step();
        ASSERT_LE(Input::touchCount(), 1);
        // The main thread may step between a press and its release, which yields stationary
        // frames; how many depends on timing, so they are left out of the comparison.
        if (Input::touchCount() == 1 && Input::GetTouch(0).phase != TouchPhase::Stationary)
            seen.emplace_back(Input::GetTouch(0).phase, Input::GetTouch(0).position.x);
    }
    host.join();
    std::vector<std::pair<TouchPhase, float>> expected;
    for (int i = 1; i <= kTaps; ++i) {
        expected.emplace_back(TouchPhase::Began, static_cast<float>(i));
        expected.emplace_back(TouchPhase::Ended, static_cast<float>(i));
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velk
