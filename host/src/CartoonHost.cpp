#include "CartoonHost.h"

#include <dlfcn.h>

#include <filesystem>

#include "velk/app/content/AccessoryServices.h"
#include "velk/app/customize/CustomizeViews.h"
#include "velk/app/record/RecordView.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/Controllers.h"
#include "velk/bridge/StandIns.h"
#include "velk/core/Core.h"
#include "velk/log/Log.h"
#include "velk/render/Camera.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/cartoon/VelkCameraController.h"
#include "velk/templates/Templates.h"

#ifndef VELK_DEFAULT_CONTENT_DIR
#define VELK_DEFAULT_CONTENT_DIR ""
#endif
#ifndef VELK_CONTENT_FROM_LIBDIR
#define VELK_CONTENT_FROM_LIBDIR ""
#endif
#ifndef VELK_CONTENT_FROM_BINDIR
#define VELK_CONTENT_FROM_BINDIR ""
#endif

namespace velk::host {

namespace {

using VelkSDK::VelkCartoonAvatarBehavior;

// The camera commands of the host reach the SDK's camera controller on the same object.
class HostCameraController final : public Cloneable<HostCameraController>,
                                   public ICameraController {
public:
    void Zoom(float value) override {
        if (auto* c = gameObject()->GetComponent<VelkSDK::VelkCameraController>()) c->Zoom(value);
    }
    void Rotate(float degree) override {
        if (auto* c = gameObject()->GetComponent<VelkSDK::VelkCameraController>())
            c->Rotate(degree);
    }
};

// The host's own avatar preset: on instantiation it adds the cartoon behaviour. A generation
// that ends with an undressed avatar (the selfie and local paths apply no profile) puts on the
// first-time outfit for the generated attributes, so the avatar shows as the host's avatar.
class HostAvatarPreset final : public Cloneable<HostAvatarPreset> {
public:
    void Awake() override {
        auto* behaviour = gameObject()->AddComponent<VelkCartoonAvatarBehavior>();
        // The host's avatar speaks: the speech behaviour beside the avatar behaviour.
        gameObject()->AddComponent<VelkSDK::VelkTTSBehavior>()->Init();
        Ref<VelkCartoonAvatarBehavior> ref(behaviour);
        connections() += behaviour->OnGenerateAvatarSuccess.Connect([ref](const std::string&) {
            VelkCartoonAvatarBehavior* b = ref.get();
            if (!b || !b->CurrentAvatar() || !b->accessories()) return;
            if (!b->GetCurrentAccName(VelkSDK::ItemLocation::TORSO).empty()) return;
            const std::string profile = VelkCartoonAvatarBehavior::CompleteFirstProfile(
                VelkSDK::VelkAvatarProfileUtil::GetDefaultProfile(b->GetGender(), true),
                *b->CurrentAvatar());
            VelkSDK::VelkAvatarProfileUtil::ApplyProfile(b, profile, false);
        });
    }
};

void BuildCartoonMainScene() {
    BuildMainScene();
    GameObject* camera = GameObject::Find("Main Camera");
    if (!camera) camera = GameObject::Create("Main Camera");
    if (auto* standIn = camera->GetComponent<StandInCameraController>())
        GameObject::DestroyImmediate(standIn);
    camera->set_tag("MainCamera");
    camera->transform()->set_position({0.0f, 0.8f, 3.3f});
    camera->transform()->set_eulerAngles({0.0f, 180.0f, 0.0f});
    auto* cam = camera->AddComponent<Camera>();
    cam->fieldOfView = 30.0f;
    // Framed for a 9:16 phone; narrower screens see as far to the sides.
    cam->minimumAspect = 9.0f / 16.0f;
    cam->backgroundColor = glm::vec4(0.86f, 0.89f, 0.93f, 1.0f);

    GameObject* target = GameObject::Create("CameraTarget");
    target->transform()->set_position({0.0f, 0.8f, 0.0f});
    auto* controller = camera->AddComponent<VelkSDK::VelkCameraController>();
    controller->targetPos = target;
    camera->AddComponent<HostCameraController>();

    // The real GIF commands and the recording rig in place of the stand-in recorder.
    if (GameObject* gifs = GameObject::Find("UniAnimGifRecorderMgr")) {
        if (auto* standIn = gifs->GetComponent<StandInGifRecorder>())
            GameObject::DestroyImmediate(standIn);
        gifs->AddComponent<UniAnimGifRecorderMgr>();
    }
    BuildRecordingRig();

    GameObject* light = GameObject::Create("Key Light");
    light->transform()->set_eulerAngles({35.0f, 160.0f, 0.0f});
    light->AddComponent<Light>()->intensity = 0.8f;
}

}  // namespace

namespace {
bool HasPresets(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "Presets" / "Generic_Cartoon_Female.json", ec);
}
}  // namespace

std::string DefaultContentDir() {
    // The installed content beside the library or program this code lives in (lib/ or bin/ of
    // the prefix, wherever the tree was moved), then the content of the build tree.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RegisterCartoonHost), &info) && info.dli_fname) {
        std::error_code ec;
        const auto module = std::filesystem::weakly_canonical(info.dli_fname, ec).parent_path();
        for (const char* rel : {VELK_CONTENT_FROM_LIBDIR, VELK_CONTENT_FROM_BINDIR}) {
            if (!*rel) continue;
            const auto dir = (module / rel).lexically_normal();
            if (HasPresets(dir)) return dir.string();
        }
    }
    return DefaultBuildContentDir();
}

std::string DefaultBuildContentDir() {
    return VELK_DEFAULT_CONTENT_DIR;
}

bool RegisterCartoonHost(const std::string& contentDir) {
    // Recordings a killed process never finished are of no use to anyone.
    RemoveStaleRecordingParts();
    const std::string dir = contentDir.empty() ? DefaultContentDir() : contentDir;
    if (dir.empty() || !std::filesystem::exists(std::filesystem::path(dir) / "Presets" /
                                                "Generic_Cartoon_Female.json")) {
        log::Warning("velk-host: no sample content with preset models" +
                     (dir.empty() ? std::string() : " in " + dir) +
                     "; the host avatar and camera stay stand-ins");
        return false;
    }
    log::Info("velk-host: content from " + dir);
    templates::BuiltinResources::Mount(dir);
    VelkSDK::RegisterCartoonComponentTypes();
    // Item names resolve through the content catalogue; models come from the content bundles
    // ("template" entries), else from the built-in DefaultAcc/ resources.
    VelkSDK::BundleAccessorySource::RegisterTemplateDecoder();
    InstallAccessoryServices(std::make_shared<VelkSDK::BuiltinAccessorySource>());
    Resources::RegisterTemplate(kHostAvatarPath, [] {
        GameObject* go = Resources::NewTemplateObject("VelkAvatar");
        go->AddComponent<HostAvatarPreset>();
        return go;
    });
    // The customisation and create-avatar views build the host's avatar from this content.
    RegisterCustomizeTemplates();
    RegisterRecordTemplates();
    SceneManager::RegisterScene("Main", [](Scene&) { BuildCartoonMainScene(); });
    return true;
}

}  // namespace velk::host
