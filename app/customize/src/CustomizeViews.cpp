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
#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"

namespace velk {

namespace {

GameObject* Child(GameObject* parent, const char* name) {
    return GameObject::Create(name, parent->transform());
}

// Background (UniBackgroundManager)
//   MainBackground (RawImage, AspectRatioFitter): behind the avatar on screen
//   RecordBackground (RawImage, AspectRatioFitter): in front of the recording camera
void AddBackground(GameObject* view) {
    GameObject* root = Child(view, "Background");
    auto* manager = root->AddComponent<UniBackgroundManager>();
    GameObject* main = Child(root, "MainBackground");
    manager->mainImage = main->AddComponent<RawImage>();
    manager->mainFitter = main->AddComponent<AspectRatioFitter>();
    manager->mainFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
    GameObject* record = Child(root, "RecordBackground");
    manager->recordImage = record->AddComponent<RawImage>();
    manager->recordFitter = record->AddComponent<AspectRatioFitter>();
    manager->recordFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
}

// One body-shape slider (Slider, UniSliderEvent, UniSliderItem) on a full-width track:
//   <name>: Fill Area/Fill, Handle Slide Area/Handle, Text, Text_Hint
UniSliderItem* BuildBodySlider(Transform* parent, const char* name, const char* label) {
    RectTransform* track = RectTransform::Create(name, parent);
    track->gameObject()->AddComponent<Image>();
    // The drag events come before the slider so a drag's start is seen before the slider
    // moves to the pointer.
    auto* dragEvents = track->gameObject()->AddComponent<UniSliderEvent>();
    auto* slider = track->gameObject()->AddComponent<Slider>();
    RectTransform* fillArea = RectTransform::Create("Fill Area", track->transform());
    fillArea->Stretch();
    RectTransform* fill = RectTransform::Create("Fill", fillArea->transform());
    fill->Stretch();
    fill->gameObject()->AddComponent<Image>();
    RectTransform* handleArea = RectTransform::Create("Handle Slide Area", track->transform());
    handleArea->Stretch();
    RectTransform* handle = RectTransform::Create("Handle", handleArea->transform());
    handle->gameObject()->AddComponent<Image>();
    slider->fillRect = fill;
    slider->handleRect = handle;
    auto* item = track->gameObject()->AddComponent<UniSliderItem>();
    item->slider = slider;
    item->sliderEvent = dragEvents;
    auto* text =
        RectTransform::Create("Text", track->transform())->gameObject()->AddComponent<Text>();
    text->text = label;
    item->text = text;
    item->txtSliderHint =
        RectTransform::Create("Text_Hint", track->transform())->gameObject()->AddComponent<Text>();
    item->SetSliderHint(0.0f);
    return item;
}

// Panel_BodyShape (BsSliderManager, hidden until the body-shape tab): Slider_1..3
BsSliderManager* BuildBodySliders(Transform* parent) {
    RectTransform* root = RectTransform::Create("Panel_BodyShape", parent);
    auto* sliders = root->gameObject()->AddComponent<BsSliderManager>();
    sliders->ObjectRoot = root->gameObject();
    sliders->slider1 = BuildBodySlider(root->transform(), "Slider_1", "thin");
    sliders->slider2 = BuildBodySlider(root->transform(), "Slider_2", "muscular");
    sliders->slider3 = BuildBodySlider(root->transform(), "Slider_3", "thick");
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
    AddBackground(view);
    GameObject* bottom = Child(view, "BottomPanel");
    GameObject* selection = Child(bottom, "SelectionPanel");
    GameObject* dress = Child(selection, "Panel_Dress");
    BsSliderManager* sliders = BuildBodySliders(dress->transform());
    Child(selection, "Panel_Background");
    Child(selection, "Panel_Action")->AddComponent<UniActionPanel>();
    auto* panels = selection->AddComponent<CustomizePanelController>();
    panels->sliderManager = sliders;
    auto* steps = Child(view, "StepBar")->AddComponent<CustomizeStepController>();
    steps->panelController = panels;
    Child(view, "Image_AvatorRotator");
    auto* manager = view->AddComponent<CustomizeSceneManager>();
    manager->saveProfileBtn = Child(view, "Button_Save");
    manager->backBtn = Child(view, "Button_Back");
    manager->resetBtn = Child(view, "Button_Reset");
    view->SetActive(false);
    return view;
}

// CreateView (UniCreateAvatar): Button_Goto, Button_Back
GameObject* BuildCreateView() {
    GameObject* view = Resources::NewTemplateObject("CreateView");
    auto* create = view->AddComponent<UniCreateAvatar>();
    create->gotoBtn = Child(view, "Button_Goto");
    create->backBtn = Child(view, "Button_Back");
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
