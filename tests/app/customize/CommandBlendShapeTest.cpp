// Blend-shape commands on a live avatar built from the sample content: the weight they set,
// the slider they move, and their identifiers in the undo history.
#include <gtest/gtest.h>

#include <memory>

#include "CustomizeCoreFixture.h"
#include "velk/app/customize/CommandBlendShape.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"

namespace velk::customize_test {
namespace {

class CommandBlendShapeTest : public CustomizeCoreTest {
protected:
    UniSliderItem* MakeItem() {
        GameObject* go = GameObject::Create("Slider");
        auto* item = go->AddComponent<UniSliderItem>();
        item->slider = go->AddComponent<Slider>();
        item->txtSliderHint = GameObject::Create("Hint", go->transform())->AddComponent<Text>();
        return item;
    }
};

TEST(CommandBlendShapeNameTest, IdentifierNamesGroupAndNewValue) {
    CommandBlendShape c("thin_body", 0.2f, 0.8f, nullptr);
    EXPECT_EQ(c.GetName(), "COMMAND_BLENDSHAPE");
    EXPECT_EQ(c.GetIdentifier(), "COMMAND_BLENDSHAPE_thin_body_0.8");
    EXPECT_EQ(CommandBlendShape("thick_body", 0, 1, nullptr).GetIdentifier(),
              "COMMAND_BLENDSHAPE_thick_body_1");
    EXPECT_EQ(CommandBlendShape("thick_body", 0, 0.25f, nullptr).GetIdentifier(),
              "COMMAND_BLENDSHAPE_thick_body_0.25");
}

TEST_F(CommandBlendShapeTest, WeightIsClampedAndSliderFollowsBothWays) {
    auto* avatar = NewAvatar();
    ASSERT_GE(avatar->GetBlendshapeWeight("thin_body"), 0.0f)
        << "the sample avatar has no body sliders";
    UniSliderItem* item = MakeItem();
    int notified = 0;
    item->slider->onValueChanged.Add([&](float) { ++notified; });
    struct Case {
        float oldValue, newValue;
        float newWeight, newSlider, oldWeight, oldSlider;
        const char* newHint;
    };
    // The slider holds 0..1 itself; the weight is clamped to 0..100.
    const Case cases[] = {
        {0.2f, 0.8f, 80, 0.8f, 20, 0.2f, "80"},
        {0.5f, 1.2f, 100, 1, 50, 0.5f, "100"},
        {0.3f, -0.1f, 0, 0, 30, 0.3f, "0"},
        {1.5f, 0.4f, 40, 0.4f, 100, 1, "40"},
    };
    CommandManager* m = CommandManager::Instance();
    for (const Case& c : cases) {
        m->Execute(std::make_unique<CommandBlendShape>("thin_body", c.oldValue, c.newValue, item));
        EXPECT_NEAR(avatar->GetBlendshapeWeight("thin_body"), c.newWeight, 1e-3f) << c.newValue;
        EXPECT_NEAR(item->slider->value(), c.newSlider, 1e-6f) << c.newValue;
        EXPECT_EQ(item->txtSliderHint->text, c.newHint) << c.newValue;
        m->Undo();
        EXPECT_NEAR(avatar->GetBlendshapeWeight("thin_body"), c.oldWeight, 1e-3f) << c.oldValue;
        EXPECT_NEAR(item->slider->value(), c.oldSlider, 1e-6f) << c.oldValue;
    }
    EXPECT_EQ(notified, 0);  // commands move the slider without its change notification
    // Other groups are untouched.
    EXPECT_NE(avatar->GetBlendshapeWeight("thick_body"), 40.0f);
}

TEST_F(CommandBlendShapeTest, SameValueAgainIsNotRecordedAndMissingPartsAreTolerated) {
    CommandManager* m = CommandManager::Instance();
    UniSliderItem* item = MakeItem();
    // No avatar: the slider still follows.
    m->Execute(std::make_unique<CommandBlendShape>("thin_body", 0, 0.6f, item));
    EXPECT_FLOAT_EQ(item->slider->value(), 0.6f);
    m->Execute(std::make_unique<CommandBlendShape>("thin_body", 0.6f, 0.6f, item));
    EXPECT_EQ(m->undoCommands().size(), 1u);

    // The slider is gone (the view closed) but the history lives on: the avatar still changes.
    GameObject::Destroy(item->gameObject());
    loop().Step();
    auto* avatar = NewAvatar();
    m->Undo();
    EXPECT_NEAR(avatar->GetBlendshapeWeight("thin_body"), 0, 1e-3f);
    m->Redo();
    EXPECT_NEAR(avatar->GetBlendshapeWeight("thin_body"), 60, 1e-3f);
}

}  // namespace
}  // namespace velk::customize_test
