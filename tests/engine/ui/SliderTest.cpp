/*
 * Checks how a slider limits its value, reports changes, places its fill and handle, and answers
 * to presses and drags. SetUp builds the slider under an event system and appends each reported
 * value to a shared list. Tests that change the range first clear that list, so that only later
 * reports are counted.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "UiFixture.h"
#include "velk/ui/Slider.h"

namespace velk {
namespace {

using testing::UiFixture;

class SliderTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        events = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
        Canvas* canvas = MakeCanvas("Canvas");
        // A 200-pixel track from x 100 to 300 with a fill and a handle.
        Image* bg = MakeImage("Slider", canvas->transform(), 100, 100, 200, 20);
        slider = bg->gameObject()->AddComponent<Slider>();
        RectTransform* fillArea = RectTransform::Create("Fill Area", bg->transform());
        fillArea->Stretch();
        fill = RectTransform::Create("Fill", fillArea->transform());
        fill->Stretch();
        RectTransform* handleArea = RectTransform::Create("Handle Slide Area", bg->transform());
        handleArea->Stretch();
        handle = RectTransform::Create("Handle", handleArea->transform());
        handle->sizeDelta = {20, 0};
        slider->fillRect = fill;
        slider->handleRect = handle;
        slider->onValueChanged.Add([this](float v) { values.push_back(v); });
    }
    EventSystem* events = nullptr;
    Slider* slider = nullptr;
    RectTransform* fill = nullptr;
    RectTransform* handle = nullptr;
    std::vector<float> values;
};

TEST_F(SliderTest, ValueIsClampedAndEveryChangeIsReported) {
    slider->set_minValue(-10);
    slider->set_maxValue(10);
    values.clear();
    struct Case {
        float set;
        float expected;
    };
    // Infinity is held at the maximum like any large number. NaN compares false with everything,
    // so a plain clamp could let it through; here it becomes the minimum. Each value differs from
    // the one before, so all six are reported.
    const Case cases[] = {{3.5f, 3.5f},         {25, 10},
                          {-25, -10},           {std::numeric_limits<float>::infinity(), 10},
                          {std::nanf(""), -10}, {0, 0}};
    for (const Case& c : cases) {
        slider->set_value(c.set);
        EXPECT_EQ(slider->value(), c.expected) << c.set;
    }
    EXPECT_EQ(values, (std::vector<float>{3.5f, 10, -10, 10, -10, 0}));
    // Setting the same value again is no change.
    slider->set_value(0);
    EXPECT_EQ(values.size(), 6u);

    // Whole numbers round; narrowing the range pulls the value in (and reports it).
    slider->set_wholeNumbers(true);
    slider->set_value(2.6f);
    EXPECT_EQ(slider->value(), 3);
    // The 3 is first pulled down to 1.5. Rounding that to 2 would leave the range again, so the
    // result is 1.
    slider->set_maxValue(1.5f);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(values.back(), 1);
    slider->SetValueWithoutNotify(-3.4f);
    EXPECT_EQ(slider->value(), -3);
    EXPECT_EQ(values.back(), 1);
}

TEST_F(SliderTest, FillAndHandleFollowTheValue) {
    slider->set_value(0.25f);
    EXPECT_EQ(fill->anchorMax.x, 0.25f);
    EXPECT_EQ(handle->anchorMin.x, 0.25f);
    // A quarter of the 200-pixel track from x 100 is 150, where the handle's centre sits.
    EXPECT_NEAR(handle->canvasRect().center().x, 150, 1e-3f);
    slider->direction = Slider::Direction::RightToLeft;
    slider->set_value(0.75f);
    // From right to left the fill is anchored at the right end, so 0.75 covers 0.25 to 1.
    EXPECT_EQ(fill->anchorMin.x, 0.25f);
    EXPECT_EQ(fill->anchorMax.x, 1.0f);
}

TEST_F(SliderTest, PressAndDragSetTheValue) {
    slider->set_maxValue(100);
    values.clear();
    events->PointerDown(0, {150, 110});  // a quarter along the track
    // The press alone sets the value, with no drag needed: (150 - 100) / 200 of 100 is 25.
    EXPECT_NEAR(slider->value(), 25, 1e-3f);
    events->PointerMove(0, {250, 112});
    EXPECT_NEAR(slider->value(), 75, 1e-3f);
    events->PointerMove(0, {400, 300});  // off the end: held at the maximum
    EXPECT_EQ(slider->value(), 100);
    events->PointerUp(0, {400, 300});
    // One report each for the press and the two moves; the release adds none.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[1], 75, 1e-3f);

    slider->set_interactable(false);
    events->PointerDown(0, {150, 110});
    events->PointerUp(0, {150, 110});
    // Had the slider reacted, this press would have set it to 25.
    EXPECT_EQ(slider->value(), 100);
}

}  // namespace
}  // namespace velk
