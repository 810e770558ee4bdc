#include "velk/bridge/BridgeBase.h"

#include "velk/base/BaseState.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniLogTxt.h"

namespace velk {

namespace {
GameObject* Child(GameObject* parent, const char* name, bool active) {
    GameObject* go = GameObject::Create(name, parent->transform());
    go->SetActive(active);
    return go;
}

template <class PanelT>
Resources::Builder PanelBuilder(const char* name) {
    return [name]() {
        GameObject* root = Resources::NewTemplateObject(name);
        root->AddComponent<CanvasGroup>();
        root->AddComponent<PanelT>();
        GameObject* label = Child(root, "Text", true);
        label->AddComponent<NoticeLabel>();
        return root;
    };
}
}  // namespace

void RegisterBaseTemplates() {
    Resources::RegisterTemplate("Prefabs/UniLogTxt", [] {
        GameObject* root = Resources::NewTemplateObject("UniLogTxt");
        root->AddComponent<UniLogTxt>();
        GameObject* toast = Child(root, "Toast", false);
        Child(toast, "Text", true)->AddComponent<NoticeLabel>();
        Child(root, "Loading", false);
        Child(root, "Flag", false);
        Child(root, "Fail", false);
        return root;
    });
    Resources::RegisterTemplate("Prefabs/UI_Loading_Avatar",
                                PanelBuilder<UniLoadingAvatarPanel>("UI_Loading_Avatar"));
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif",
                                PanelBuilder<BasePanel>("UI_Loading_Gif"));
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif_List",
                                PanelBuilder<BasePanel>("UI_Loading_Gif_List"));
    Resources::RegisterTemplate("Prefabs/UILoadGif", PanelBuilder<BasePanel>("UILoadGif"));
}

void ResetBridgeBaseState() {
    ResetBaseState();
}

}  // namespace velk
