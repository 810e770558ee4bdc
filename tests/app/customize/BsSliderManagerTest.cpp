// The body-shape sliders on a live avatar built from the sample content: filling them from
// weights, real pointer drags through the UI event system, the blend-shape events they send
// and the undo steps they record; and their place in the customisation view.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CustomizeCoreFixture.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/CommandBlendShape.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeViews.h"
#include "velk/app/customize/UniSliderEvent.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/render/Camera.h"
#include "velk/templates/Templates.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/EventSystem.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"

namespace velk::customize_test {
namespace {

constexpr float kTrackX = 100, kTrackWidth = 200;

class BsSliderManagerTest : public CustomizeCoreTest {
protected:
    void SetUp() override {
        CustomizeCoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Camera::SetScreenSize(400, 800);
        events = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
        auto* canvas = GameObject::Create("Canvas")->AddComponent<Canvas>();
        RectTransform* root = RectTransform::Create("Sliders", canvas->transform());
        root->Stretch();
        manager = root->gameObject()->AddComponent<BsSliderManager>();
        manager->ObjectRoot = root->gameObject();
        manager->slider1 = items[0] = MakeSlider(root, "Slider_1", 100);
        manager->slider2 = items[1] = MakeSlider(root, "Slider_2", 200);
        manager->slider3 = items[2] = MakeSlider(root, "Slider_3", 300);
        VelkEventSystem::Instance()->AddEventHandler<std::string, float>(
            EventDef::Event_ChangeBlendshape, [this](const std::string& name, float weight) {
                sentWeights.emplace_back(name, weight);
            });
    }
    void TearDown() override {
        Camera::SetScreenSize(720, 1280);
        CustomizeCoreTest::TearDown();
    }

    // A 200-pixel track from x 100 to 300 at height y, with a hint text.
    static UniSliderItem* MakeSlider(RectTransform* parent, const char* name, float y) {
        RectTransform* track = RectTransform::Create(name, parent->transform());
        track->anchorMin = track->anchorMax = glm::vec2(0.0f);
        track->pivot = glm::vec2(0.0f);
        track->anchoredPosition = {kTrackX, y};
        track->sizeDelta = {kTrackWidth, 20};
        track->gameObject()->AddComponent<Image>();
        auto* dragEvents = track->gameObject()->AddComponent<UniSliderEvent>();
        auto* slider = track->gameObject()->AddComponent<Slider>();
        auto* item = track->gameObject()->AddComponent<UniSliderItem>();
        item->slider = slider;
        item->sliderEvent = dragEvents;
        item->txtSliderHint = RectTransform::Create("Text_Hint", track->transform())
                                  ->gameObject()
                                  ->AddComponent<Text>();
        return item;
    }
    static glm::vec2 At(int slider, float value) {
        return {kTrackX + kTrackWidth * value, 100.0f * static_cast<float>(slider + 1) + 10};
    }
    float Value(int i) const { return items[i]->slider->value(); }
    std::string Hint(int i) const { return items[i]->txtSliderHint->text; }
    // Presses slider i at `from`, drags through `via` and releases there.
    void Drag(int i, float from, const std::vector<float>& via) {
        events->PointerDown(0, At(i, from));
        for (float v : via) events->PointerMove(0, At(i, v));
        events->PointerUp(0, At(i, via.back()));
    }

    EventSystem* events = nullptr;
    BsSliderManager* manager = nullptr;
    UniSliderItem* items[3] = {};
    std::vector<std::pair<std::string, float>> sentWeights;
};

TEST_F(BsSliderManagerTest, PopulateScalesWeightsAndSendsEachChange) {
    struct Case {
        float weight;
        float value;
        const char* hint;
    };
    // Weights above 1 are on the 0..100 scale; up to 1 they are taken as already scaled.
    const Case cases[] = {{50, 0.5f, "50"}, {0.5f, 0.5f, "50"}, {100, 1, "100"}};
    manager->Populate("thin_body", cases[0].weight, "muscular_body", cases[1].weight, "thick_body",
                      cases[2].weight);
    const char* names[] = {"thin_body", "muscular_body", "thick_body"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->bsName, names[i]);
        EXPECT_FLOAT_EQ(Value(i), cases[i].value) << i;
        EXPECT_EQ(Hint(i), cases[i].hint) << i;
    }
    const std::vector<std::pair<std::string, float>> expected = {
        {"thin_body", 50}, {"muscular_body", 50}, {"thick_body", 100}};
    EXPECT_EQ(sentWeights, expected);
    EXPECT_FALSE(CommandManager::Instance()->CanUndo());  // filling is not a change of the user's

    // Reset brings every slider to 0 and sends weight 0 for each.
    sentWeights.clear();
    manager->Reset();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Value(i), 0) << i;
    const std::vector<std::pair<std::string, float>> zeros = {
        {"thin_body", 0}, {"muscular_body", 0}, {"thick_body", 0}};
    EXPECT_EQ(sentWeights, zeros);
    EXPECT_EQ(Hint(0), "0");

    manager->Hide();
    EXPECT_FALSE(manager->gameObject()->activeSelf());
    manager->Show();
    EXPECT_TRUE(manager->gameObject()->activeSelf());
}

TEST_F(BsSliderManagerTest, OneDragIsOneUndoStepThatRestoresWeightAndSlider) {
    auto* avatar = NewAvatar();
    ASSERT_GE(avatar->GetBlendshapeWeight("thick_body"), 0.0f)
        << "the sample avatar has no body sliders";
    avatar->SetBlendshapeWeight("thick_body", 20);
    manager->Populate("thin_body", avatar->GetBlendshapeWeight("thin_body"), "muscular_body",
                      avatar->GetBlendshapeWeight("muscular_body"), "thick_body", 20);
    ASSERT_FLOAT_EQ(Value(2), 0.2f);
    sentWeights.clear();

    Drag(2, 0.2f, {0.3f, 0.5f, 0.65f, 0.8f});
    EXPECT_NEAR(Value(2), 0.8f, 1e-4f);
    // Every move while dragging sent the weight, in order.
    ASSERT_EQ(sentWeights.size(), 4u);
    for (const auto& [name, weight] : sentWeights) EXPECT_EQ(name, "thick_body");
    EXPECT_NEAR(sentWeights.front().second, 30, 1e-2f);
    EXPECT_NEAR(sentWeights.back().second, 80, 1e-2f);
    EXPECT_EQ(Hint(2), "80");

    CommandManager* m = CommandManager::Instance();
    ASSERT_EQ(m->undoCommands().size(), 1u);
    const auto* cmd = dynamic_cast<const CommandBlendShape*>(m->undoCommands()[0].get());
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->bsName, "thick_body");
    EXPECT_NEAR(cmd->oldValue, 0.2f, 1e-4f);
    EXPECT_NEAR(cmd->newValue, 0.8f, 1e-4f);
    EXPECT_EQ(redoStateEvents, 1);
    // Nothing applies the events here, so the command itself put the weight on the avatar.
    EXPECT_NEAR(avatar->GetBlendshapeWeight("thick_body"), 80, 1e-2f);

    sentWeights.clear();
    m->Undo();
    EXPECT_NEAR(avatar->GetBlendshapeWeight("thick_body"), 20, 1e-2f);
    EXPECT_NEAR(Value(2), 0.2f, 1e-4f);
    EXPECT_EQ(Hint(2), "20");
    EXPECT_TRUE(sentWeights.empty());  // undo moves the slider silently
    m->Redo();
    EXPECT_NEAR(avatar->GetBlendshapeWeight("thick_body"), 80, 1e-2f);
    EXPECT_NEAR(Value(2), 0.8f, 1e-4f);

    // A second drag on another slider is a second step; the first slider is untouched.
    Drag(0, 0.0f, {0.4f});
    EXPECT_EQ(m->undoCommands().size(), 2u);
    EXPECT_EQ(redoStateEvents, 2);
    m->Undo();
    EXPECT_EQ(Value(0), 0);
    EXPECT_NEAR(Value(2), 0.8f, 1e-4f);
}

TEST_F(BsSliderManagerTest, CustomizeViewFillsItsSlidersFromTheAvatarOnTheBodyShapeTab) {
    auto* avatar = NewAvatar();
    avatar->SetBlendshapeWeight("thin_body", 50);
    avatar->SetBlendshapeWeight("muscular_body", 0.5f);
    avatar->SetBlendshapeWeight("thick_body", 100);
    RegisterCustomizeTemplates();
    GameObject* view = Resources::Instantiate(kCustomizeViewPath);
    ASSERT_NE(view, nullptr);
    auto* panels = view->GetComponentInChildren<CustomizePanelController>(true);
    ASSERT_NE(panels, nullptr);
    BsSliderManager* sliders = panels->sliderManager.get();
    ASSERT_NE(sliders, nullptr);
    EXPECT_EQ(sliders->transform()->parent()->gameObject()->name(), "Panel_Dress");
    UniSliderItem* viewItems[] = {sliders->slider1.get(), sliders->slider2.get(),
                                  sliders->slider3.get()};
    for (UniSliderItem* item : viewItems) {
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->slider.get(), nullptr);
        // The copy's parts, not the template's.
        EXPECT_EQ(item->slider->gameObject(), item->gameObject());
        EXPECT_EQ(item->sliderEvent->gameObject(), item->gameObject());
        // The drag events must run before the slider moves to the pointer (see the drag test).
        const auto& parts = item->gameObject()->components();
        auto indexOf = [&](const Component* c) {
            for (size_t i = 0; i < parts.size(); ++i)
                if (parts[i].get() == c) return i;
            return parts.size();
        };
        EXPECT_LT(indexOf(item->sliderEvent.get()), indexOf(item->slider.get()));
    }
    EXPECT_FALSE(sliders->gameObject()->activeSelf());

    panels->PopulateBlendShapes();
    EXPECT_TRUE(sliders->gameObject()->activeSelf());
    EXPECT_FLOAT_EQ(viewItems[0]->slider->value(), 0.5f);
    EXPECT_FLOAT_EQ(viewItems[1]->slider->value(), 0.5f);
    EXPECT_FLOAT_EQ(viewItems[2]->slider->value(), 1.0f);
    EXPECT_EQ(viewItems[2]->txtSliderHint->text, "100");
    EXPECT_FALSE(panels->isZoomIn());
    EXPECT_FALSE(panels->isZoomFace());
    EXPECT_EQ(sentWeights.size(), 3u);

    // Reset puts the sliders to rest and the avatar back to its default look.
    panels->Reset();
    for (UniSliderItem* item : viewItems) EXPECT_EQ(item->slider->value(), 0);
    EXPECT_FALSE(CommandManager::Instance()->CanUndo());
}

}  // namespace
}  // namespace velk::customize_test
