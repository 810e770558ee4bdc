#include "velk/app/record/RecordView.h"

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/app/record/UniCapture.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/app/record/UniLoadingGifListPanel.h"
#include "velk/app/record/UniLoadingGifPanel.h"
#include "velk/app/record/UniRecordCtr.h"
#include "velk/app/record/UniRecordGif.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

namespace {

template <class PanelT>
Resources::Builder PanelBuilder(const char* name) {
    return [name] {
        // "recording"
        GameObject* root = NewLoadingPanel(name, "\xE5\xBD\x95\xE5\x88\xB6\xE4\xB8\xAD");
        root->AddComponent<PanelT>();
        return root;
    };
}

// The stage avatar preset: the behaviour is added when the copy wakes (it builds its avatar
// then), so every instance gets a behaviour of its own.
class RecordAvatarPreset final : public Cloneable<RecordAvatarPreset> {
public:
    void Awake() override {
        if (!gameObject()->GetComponent<VelkSDK::VelkCartoonAvatarBehavior>())
            gameObject()->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
    }
};

}  // namespace

void RegisterRecordTemplates() {
    Resources::RegisterTemplate(UniRecordCtr::kAvatarPreset, [] {
        GameObject* go = Resources::NewTemplateObject(UniRecordCtr::kAvatarPreset);
        go->AddComponent<RecordAvatarPreset>();
        return go;
    });
    Resources::RegisterTemplate(kRecordViewPath, [] {
        GameObject* view = Resources::NewTemplateObject("RecordView");
        GameObject* panelObject = GameObject::Create("UniRecordGif", view->transform());
        auto* panel = panelObject->AddComponent<UniRecordGif>();
        panel->textProgress =
            GameObject::Create("Text", panelObject->transform())->AddComponent<NoticeLabel>();
        GameObject* samePanel = GameObject::Create("UniSamePanel", view->transform());
        samePanel->SetActive(false);
        auto* controller = view->AddComponent<UniRecordCtr>();
        controller->gifPanel = panel;
        view->SetActive(false);
        return view;
    });
    Resources::RegisterTemplate(UniRecordCtr::kPersonPreset, [] {
        return Resources::NewTemplateObject(UniRecordCtr::kPersonPreset);
    });
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif",
                                PanelBuilder<UniLoadingGifPanel>("UI_Loading_Gif"));
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif_List",
                                PanelBuilder<UniLoadingGifListPanel>("UI_Loading_Gif_List"));
}

UniGifRecorder* BuildRecordingRig() {
    GameObject* recorders = GameObject::Create("Recorders");
    auto* recorder = recorders->AddComponent<UniGifRecorder>();

    GameObject* cameraObject = GameObject::Create("RecordCamera", recorders->transform());
    auto* camera = cameraObject->AddComponent<Camera>();
    camera->fieldOfView = 30.0f;
    auto* animator = cameraObject->AddComponent<Animator>();
    animator->set_runtimeAnimatorController(
        std::make_shared<AnimatorOverrideController>(AnimatorController::CreateCameraController()));
    animator->set_enabled(false);
    cameraObject->transform()->set_localPosition({0.0f, 0.9f, 4.6f});
    cameraObject->transform()->set_localEulerAngles({0.0f, 180.0f, 0.0f});
    cameraObject->SetActive(false);

    GameObject* background = GameObject::Create("RecordBackground", recorders->transform());
    GameObject::Create("RawImage", background->transform());
    background->SetActive(false);

    recorder->cameraToRender = camera;
    recorder->recordBackground = background;

    // The capture camera photographs the avatar when a look is saved.
    GameObject* captureObject = GameObject::Create("CaptureCamera", recorders->transform());
    auto* captureCamera = captureObject->AddComponent<Camera>();
    captureCamera->fieldOfView = 30.0f;
    captureObject->SetActive(false);
    recorders->AddComponent<UniCapture>()->mCamera = captureCamera;
    return recorder;
}

}  // namespace velk
