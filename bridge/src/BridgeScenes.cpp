/*
 * Registers builders for templates and scenes, and assembles the main scene when that scene is
 * loaded. RegisterBridgeTemplates has to run before BuildMainScene, which instantiates the three
 * views by the paths registered there. The start-up scene holds one StartUpLoading, whose Awake
 * loads build index 1, the main scene. From then on host messages enter through the bridge object,
 * which has the views as children and lists them in CurrentViews.
 */
#include "velk/bridge/BridgeScenes.h"

#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/SceneLoading.h"
#include "velk/bridge/StandIns.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/EventSystem.h"
#include "velk/ui/UiBuild.h"

namespace velk {

void UniLoadingPanel::Start() {
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
    GameObject::Destroy(gameObject());
}

namespace {
template <class Controller>
Resources::Builder ViewBuilder(const char* name) {
    // The builder runs after this call has returned and keeps only the pointer, so `name` must
    // outlive the registration, as a string literal does.
    return [name] {
        GameObject* view = Resources::NewTemplateObject(name);
        view->AddComponent<Controller>();
        view->SetActive(false);
        return view;
    };
}
}  // namespace

void RegisterBridgeTemplates() {
    RegisterBaseTemplates();
    Resources::RegisterTemplate(kCustomizeViewPath,
                                ViewBuilder<StandInCustomizeScene>("CustomizeView"));
    Resources::RegisterTemplate(kRecordViewPath,
                                ViewBuilder<StandInRecordController>("RecordView"));
    Resources::RegisterTemplate(kCreateViewPath, ViewBuilder<StandInCreateAvatar>("CreateView"));
    Resources::RegisterTemplate(kInitGameObjectPath, [] {
        GameObject* go = Resources::NewTemplateObject("InitGameObject");
        go->AddComponent<UniLoadingPanel>();
        return go;
    });
    Resources::RegisterTemplate(kHostAvatarPath, [] {
        GameObject* go = Resources::NewTemplateObject("VelkAvatar");
        go->AddComponent<StandInAvatarBehavior>();
        return go;
    });
}

void BuildMainScene() {
    // The overlay canvas of the panels and notices, above the views' canvases; laid out for a
    // 720 x 1280 portrait screen and scaled to the real one.
    GameObject* canvas = GameObject::Create("RootCanvas");
    canvas->set_tag("RootCanvas");
    canvas->AddComponent<Canvas>()->sortingOrder = 100;
    auto* scaler = canvas->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    // On a 1080 x 2400 screen the ratios are 1.5 and 1.875; Expand scales by the smaller, giving a
    // canvas of 720 x 1600 units.
    scaler->referenceResolution = glm::vec2(720.0f, 1280.0f);
    scaler->matchWidthOrHeight = 0.5f;
    // Any screen holds the whole layout: a narrow phone's canvas is taller, a tablet's wider.
    scaler->screenMatchMode = CanvasScaler::ScreenMatchMode::Expand;
    UiBuild::Fill(canvas->transform(), "Loading");
    Resources::Instantiate("Prefabs/UniLogTxt", canvas->transform());
    GameObject::Create("EventSystem")->AddComponent<EventSystem>();

    GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
    GameObject::Create("Main Camera")->AddComponent<StandInCameraController>();
    GameObject::Create("UniAnimGifRecorderMgr")->AddComponent<StandInGifRecorder>();

    // The name is read once, here; if it is changed after the scene is built, SendToBridge no
    // longer finds this object.
    GameObject* bridgeObject = GameObject::Create(HostChannel::BridgeObjectName());
    auto* bridge = bridgeObject->AddComponent<VelkHostBridge>();
    for (const char* path : {kCustomizeViewPath, kRecordViewPath, kCreateViewPath}) {
        GameObject* view = Resources::Instantiate(path, bridgeObject->transform());
        // Added even when null, so that positions keep matching the view numbers: without a record
        // view, create-avatar is still at index 2.
        bridge->CurrentViews.emplace_back(view);
        if (view) view->SetActive(false);
    }
}

// Registration order gives the build index, so "StartUp" must stay first.
void RegisterBridgeScenes() {
    SceneManager::RegisterScene("StartUp", [](Scene&) {
        GameObject::Create("StartUpLoading")->AddComponent<StartUpLoading>();
    });
    SceneManager::RegisterScene("Main", [](Scene&) { BuildMainScene(); });
}

}  // namespace velk
