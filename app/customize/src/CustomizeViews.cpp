#include "velk/app/customize/CustomizeViews.h"

#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/app/customize/UniActionPanel.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/customize/UniCreateAvatar.h"
#include "velk/app/customize/UniSliderEvent.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/templates/Templates.h"
#include "velk/ui/BuiltinSprites.h"
#include "velk/ui/Button.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"
#include "velk/ui/UiBuild.h"

namespace velk {

namespace {

GameObject* Child(GameObject* parent, const char* name) {
    return GameObject::Create(name, parent->transform());
}

const glm::vec4 kPanel{1.0f, 1.0f, 1.0f, 0.92f};
const glm::vec4 kButton{0.10f, 0.11f, 0.14f, 0.72f};
const glm::vec4 kAccent{0.25f, 0.55f, 0.95f, 1.0f};

// A view's own overlay canvas, laid out for a 720 x 1280 portrait screen.
void AddViewCanvas(GameObject* view) {
    view->AddComponent<Canvas>();
    auto* scaler = view->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = glm::vec2(720.0f, 1280.0f);
    scaler->matchWidthOrHeight = 0.5f;
}

// A rounded button with a label, anchored at `anchor` (its pivot there too), `offset` from it.
GameObject* ViewButton(GameObject* view, const char* name, const char* label, glm::vec2 anchor,
                       glm::vec2 offset, glm::vec2 size = {150.0f, 72.0f}) {
    RectTransform* rt = UiBuild::Node(view->transform(), name, anchor, offset, size);
    Image* img = UiBuild::AddImage(rt->gameObject(), kButton, BuiltinSprites::RoundedRect(20),
                                   Image::Type::Sliced);
    rt->gameObject()->AddComponent<Button>()->targetGraphic = img;
    UiBuild::AddLabel(UiBuild::Fill(rt->transform(), "Text", 6)->gameObject(), label, 30,
                      glm::vec4(1.0f));
    return rt->gameObject();
}

// Background (UniBackgroundManager)
//   MainBackground (RawImage, AspectRatioFitter): behind the avatar on screen
//   RecordBackground (RawImage, AspectRatioFitter): in front of the recording camera
void AddBackground(GameObject* view) {
    // A canvas of its own on the main camera's far plane, so the avatar stands in front of it.
    GameObject* root = Child(view, "Background");
    auto* canvas = root->AddComponent<Canvas>();
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    canvas->overrideSorting = true;
    canvas->sortingOrder = -100;
    canvas->planeDistance = 50.0f;
    root->AddComponent<UseMainCamera>();
    auto* manager = root->AddComponent<UniBackgroundManager>();
    GameObject* main = Child(root, "MainBackground");
    UiBuild::FillObject(main);
    manager->mainImage = main->AddComponent<RawImage>();
    manager->mainFitter = main->AddComponent<AspectRatioFitter>();
    manager->mainFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
    // The recording draws this one itself; on screen it stays hidden.
    GameObject* record = Child(root, "RecordBackground");
    UiBuild::FillObject(record);
    auto* hidden = record->AddComponent<CanvasGroup>();
    hidden->alpha = 0.0f;
    hidden->blocksRaycasts = false;
    manager->recordImage = record->AddComponent<RawImage>();
    manager->recordFitter = record->AddComponent<AspectRatioFitter>();
    manager->recordFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
}

// One body-shape slider (Slider, UniSliderEvent, UniSliderItem) on a full-width track:
//   <name>: Fill Area/Fill, Handle Slide Area/Handle, Text, Text_Hint
UniSliderItem* BuildBodySlider(Transform* parent, const char* name, const char* label) {
    RectTransform* track = RectTransform::Create(name, parent);
    UiBuild::AddImage(track->gameObject(), glm::vec4(0.82f, 0.84f, 0.88f, 1.0f),
                      BuiltinSprites::RoundedRect(8), Image::Type::Sliced);
    // The drag events come before the slider so a drag's start is seen before the slider
    // moves to the pointer.
    auto* dragEvents = track->gameObject()->AddComponent<UniSliderEvent>();
    auto* slider = track->gameObject()->AddComponent<Slider>();
    RectTransform* fillArea = RectTransform::Create("Fill Area", track->transform());
    fillArea->Stretch();
    RectTransform* fill = RectTransform::Create("Fill", fillArea->transform());
    fill->Stretch();
    UiBuild::AddImage(fill->gameObject(), kAccent, BuiltinSprites::RoundedRect(8),
                      Image::Type::Sliced);
    RectTransform* handleArea = RectTransform::Create("Handle Slide Area", track->transform());
    handleArea->Stretch();
    RectTransform* handle = RectTransform::Create("Handle", handleArea->transform());
    handle->sizeDelta = glm::vec2(44.0f, 24.0f);
    UiBuild::AddImage(handle->gameObject(), glm::vec4(1.0f), BuiltinSprites::Disc());
    slider->fillRect = fill;
    slider->handleRect = handle;
    auto* item = track->gameObject()->AddComponent<UniSliderItem>();
    item->slider = slider;
    item->sliderEvent = dragEvents;
    auto* text = UiBuild::Node(track->transform(), "Text", {0.0f, 1.0f}, {0.0f, 44.0f}, {300, 36})
                     ->gameObject()
                     ->AddComponent<Text>();
    text->fontSize = 26;
    text->color = glm::vec4(0.2f, 0.2f, 0.25f, 1.0f);
    text->text = label;
    item->text = text;
    item->txtSliderHint =
        UiBuild::Node(track->transform(), "Text_Hint", {1.0f, 1.0f}, {0.0f, 44.0f}, {120, 36})
            ->gameObject()
            ->AddComponent<Text>();
    item->txtSliderHint->fontSize = 26;
    item->txtSliderHint->alignment = TextAnchor::UpperRight;
    item->txtSliderHint->color = glm::vec4(0.2f, 0.2f, 0.25f, 1.0f);
    item->SetSliderHint(0.0f);
    return item;
}

// Panel_BodyShape (BsSliderManager, hidden until the body-shape tab): Slider_1..3
BsSliderManager* BuildBodySliders(Transform* parent) {
    RectTransform* root = UiBuild::Fill(parent, "Panel_BodyShape", 40);
    auto* sliders = root->gameObject()->AddComponent<BsSliderManager>();
    sliders->ObjectRoot = root->gameObject();
    sliders->slider1 = BuildBodySlider(root->transform(), "Slider_1", "thin");
    sliders->slider2 = BuildBodySlider(root->transform(), "Slider_2", "muscular");
    sliders->slider3 = BuildBodySlider(root->transform(), "Slider_3", "thick");
    // Three full-width tracks down the panel, each with its label above it.
    int row = 0;
    for (UniSliderItem* item :
         {sliders->slider1.get(), sliders->slider2.get(), sliders->slider3.get()}) {
        RectTransform* track = item->gameObject()->GetComponent<RectTransform>();
        track->anchorMin = glm::vec2(0.0f, 1.0f);
        track->anchorMax = glm::vec2(1.0f, 1.0f);
        track->pivot = glm::vec2(0.5f, 1.0f);
        track->anchoredPosition = glm::vec2(0.0f, -60.0f - 100.0f * static_cast<float>(row++));
        track->sizeDelta = glm::vec2(0.0f, 16.0f);
    }
    root->gameObject()->SetActive(false);
    return sliders;
}

// CustomizeView
//   BottomPanel
//     SelectionPanel (CustomizePanelController): Panel_Dress, Panel_Background, Panel_Action
//       Panel_Dress: Panel_BodyShape (BsSliderManager)
//   StepBar (CustomizeStepController)
//   Image_AvatorRotator
//   Button_Save, Button_Back, Button_Reset
//   Background (see AddBackground)
GameObject* BuildCustomizeView() {
    GameObject* view = Resources::NewTemplateObject("CustomizeView");
    AddViewCanvas(view);
    AddBackground(view);
    RectTransform* bottomRect =
        UiBuild::Node(view->transform(), "BottomPanel", {0.5f, 0.0f}, {0.0f, 0.0f}, {0.0f, 400.0f});
    bottomRect->anchorMin = glm::vec2(0.0f, 0.0f);
    bottomRect->anchorMax = glm::vec2(1.0f, 0.0f);
    GameObject* bottom = bottomRect->gameObject();
    UiBuild::AddImage(bottom, kPanel, BuiltinSprites::RoundedRect(32), Image::Type::Sliced);
    GameObject* selection = UiBuild::Fill(bottom->transform(), "SelectionPanel")->gameObject();
    GameObject* dress = UiBuild::Fill(selection->transform(), "Panel_Dress")->gameObject();
    BsSliderManager* sliders = BuildBodySliders(dress->transform());
    UiBuild::Fill(selection->transform(), "Panel_Background");
    UiBuild::Fill(selection->transform(), "Panel_Action")
        ->gameObject()
        ->AddComponent<UniActionPanel>();
    auto* panels = selection->AddComponent<CustomizePanelController>();
    panels->sliderManager = sliders;
    auto* steps =
        UiBuild::Node(view->transform(), "StepBar", {0.5f, 1.0f}, {0.0f, -40.0f}, {300, 64})
            ->gameObject()
            ->AddComponent<CustomizeStepController>();
    steps->panelController = panels;
    UiBuild::Node(view->transform(), "Image_AvatorRotator", {0.5f, 0.5f}, {0.0f, 100.0f},
                  {420, 640});
    auto* manager = view->AddComponent<CustomizeSceneManager>();
    // Save and back at the top corners, reset under save.
    manager->saveProfileBtn =
        ViewButton(view, "Button_Save", "\xE4\xBF\x9D\xE5\xAD\x98", {1.0f, 1.0f}, {-24, -24});
    manager->backBtn =
        ViewButton(view, "Button_Back", "\xE8\xBF\x94\xE5\x9B\x9E", {0.0f, 1.0f}, {24, -24});
    manager->resetBtn =
        ViewButton(view, "Button_Reset", "\xE9\x87\x8D\xE7\xBD\xAE", {1.0f, 1.0f}, {-24, -112});
    view->SetActive(false);
    return view;
}

// CreateView (UniCreateAvatar): Button_Goto, Button_Back
GameObject* BuildCreateView() {
    GameObject* view = Resources::NewTemplateObject("CreateView");
    AddViewCanvas(view);
    auto* create = view->AddComponent<UniCreateAvatar>();
    create->gotoBtn = ViewButton(view, "Button_Goto", "\xE7\xA1\xAE\xE5\xAE\x9A", {0.5f, 0.0f},
                                 {0, 80}, {320, 88});
    create->backBtn =
        ViewButton(view, "Button_Back", "\xE8\xBF\x94\xE5\x9B\x9E", {0.0f, 1.0f}, {24, -24});
    view->SetActive(false);
    return view;
}

}  // namespace

void RegisterCustomizeTemplates() {
    // The content's "VelkCartoonAvatar" preset names the cartoon behaviour by type.
    VelkSDK::RegisterCartoonComponentTypes();
    Resources::RegisterTemplate(kCustomizeViewPath, BuildCustomizeView);
    Resources::RegisterTemplate(kCreateViewPath, BuildCreateView);
}

}  // namespace velk
