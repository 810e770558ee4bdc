#include "velk/customize/CustomizeViews.h"

#include "velk/bridge/BridgeScenes.h"
#include "velk/core/Core.h"
#include "velk/customize/CustomizePanelController.h"
#include "velk/customize/CustomizeSceneManager.h"
#include "velk/customize/CustomizeStepController.h"
#include "velk/customize/UniActionPanel.h"
#include "velk/customize/UniBackgroundManager.h"
#include "velk/customize/UniCreateAvatar.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/templates/Templates.h"

namespace velk {

namespace {

GameObject* Child(GameObject* parent, const char* name) { return GameObject::Create(name, parent->transform()); }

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

// CustomizeView
//   BottomPanel
//     SelectionPanel (CustomizePanelController): Panel_Dress, Panel_Background, Panel_Action
//   StepBar (CustomizeStepController)
//   Image_AvatorRotator
//   Button_Save, Button_Back, Button_Reset
//   Background (see AddBackground)
GameObject* BuildCustomizeView() {
    GameObject* view = Resources::NewTemplateObject("CustomizeView");
    AddBackground(view);
    GameObject* bottom = Child(view, "BottomPanel");
    GameObject* selection = Child(bottom, "SelectionPanel");
    Child(selection, "Panel_Dress");
    Child(selection, "Panel_Background");
    Child(selection, "Panel_Action")->AddComponent<UniActionPanel>();
    auto* panels = selection->AddComponent<CustomizePanelController>();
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
    if (!templates::ComponentRegistry::Has("VelkCartoonAvatarBehavior"))
        templates::ComponentRegistry::Register<VelkSDK::VelkCartoonAvatarBehavior>("VelkCartoonAvatarBehavior");
    Resources::RegisterTemplate(kCustomizeViewPath, BuildCustomizeView);
    Resources::RegisterTemplate(kCreateViewPath, BuildCreateView);
}

}  // namespace velk
