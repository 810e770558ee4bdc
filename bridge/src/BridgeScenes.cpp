#include "velk/bridge/BridgeScenes.h"

#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/SceneLoading.h"
#include "velk/bridge/StandIns.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"

namespace velk {

void UniLoadingPanel::Start() {
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
    GameObject::Destroy(gameObject());
}

namespace {
template <class Controller>
Resources::Builder ViewBuilder(const char* name) {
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
    GameObject* canvas = GameObject::Create("RootCanvas");
    canvas->set_tag("RootCanvas");
    GameObject::Create("Loading", canvas->transform());
    Resources::Instantiate("Prefabs/UniLogTxt", canvas->transform());

    GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
    GameObject::Create("Main Camera")->AddComponent<StandInCameraController>();
    GameObject::Create("UniAnimGifRecorderMgr")->AddComponent<StandInGifRecorder>();

    GameObject* bridgeObject = GameObject::Create(HostChannel::BridgeObjectName());
    auto* bridge = bridgeObject->AddComponent<VelkHostBridge>();
    for (const char* path : {kCustomizeViewPath, kRecordViewPath, kCreateViewPath}) {
        GameObject* view = Resources::Instantiate(path, bridgeObject->transform());
        bridge->CurrentViews.emplace_back(view);
        if (view) view->SetActive(false);
    }
}

void RegisterBridgeScenes() {
    SceneManager::RegisterScene("StartUp", [](Scene&) {
        GameObject::Create("StartUpLoading")->AddComponent<StartUpLoading>();
    });
    SceneManager::RegisterScene("Main", [](Scene&) { BuildMainScene(); });
}

}  // namespace velk
