#include "velk/app/record/RecordView.h"

#include <chrono>
#include <filesystem>

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/app/customize/CustomizeBottomPanel.h"
#include "velk/app/customize/CustomizeViews.h"
#include "velk/app/customize/ItemGridManager.h"
#include "velk/app/customize/UniBgClick.h"
#include "velk/app/record/UniCapture.h"
#include "velk/app/record/UniFaceScreenCapture.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/app/record/UniLoadingGifListPanel.h"
#include "velk/app/record/UniLoadingGifPanel.h"
#include "velk/app/record/UniRecordCtr.h"
#include "velk/app/record/UniRecordGif.h"
#include "velk/app/record/UniSamePanel.h"
#include "velk/app/record/VideoRecorder.h"
#include "velk/audio/AudioSource.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/log/Log.h"
#include "velk/render/Camera.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/BuiltinSprites.h"
#include "velk/ui/Button.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/ContentSizeFitter.h"
#include "velk/ui/GridLayoutGroup.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/ScrollRect.h"
#include "velk/ui/UiBuild.h"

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

// The stage avatar preset: the behaviour (and its speech beside it) is added when the copy
// wakes (it builds its avatar then), so every instance gets a behaviour of its own.
class RecordAvatarPreset final : public Cloneable<RecordAvatarPreset> {
public:
    void Awake() override {
        if (!gameObject()->GetComponent<VelkSDK::VelkCartoonAvatarBehavior>())
            gameObject()->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
        if (!gameObject()->GetComponent<VelkSDK::VelkTTSBehavior>())
            gameObject()->AddComponent<VelkSDK::VelkTTSBehavior>()->Init();
    }
};

const glm::vec4 kButton{0.10f, 0.11f, 0.14f, 0.72f};

// A rounded, labelled button of the video panel, tappable by its name.
Button* PanelButton(GameObject* panel, const char* name, const char* label, glm::vec2 anchor,
                    glm::vec2 offset, glm::vec2 size = {170.0f, 72.0f}) {
    RectTransform* rt = UiBuild::Node(panel->transform(), name, anchor, offset, size);
    Image* img = UiBuild::AddImage(rt->gameObject(), kButton, BuiltinSprites::RoundedRect(20),
                                   Image::Type::Sliced);
    auto* button = rt->gameObject()->AddComponent<Button>();
    button->targetGraphic = img;
    UiBuild::AddLabel(UiBuild::Fill(rt->transform(), "Text", 6)->gameObject(), label, 28,
                      glm::vec4(1.0f));
    return button;
}

GameObject* PanelMark(GameObject* panel, const char* name, const char* label, glm::vec2 anchor,
                      glm::vec2 offset, glm::vec2 size) {
    RectTransform* rt = UiBuild::Node(panel->transform(), name, anchor, offset, size);
    UiBuild::AddImage(rt->gameObject(), glm::vec4(0.0f, 0.0f, 0.0f, 0.55f),
                      BuiltinSprites::RoundedRect(16), Image::Type::Sliced);
    UiBuild::AddLabel(UiBuild::Fill(rt->transform(), "Text", 6)->gameObject(), label, 28,
                      glm::vec4(1.0f));
    rt->gameObject()->SetActive(false);
    return rt->gameObject();
}

// A camera-plane canvas of the panel showing one picture over the whole view (hidden until
// there is one); the camera is the main camera's, or set by the panel.
RawImage* CameraBackground(GameObject* samePanel, const char* name, bool mainCamera) {
    GameObject* root = GameObject::Create(name, samePanel->transform());
    auto* canvas = root->AddComponent<Canvas>();
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    canvas->overrideSorting = true;
    canvas->sortingOrder = -100;
    canvas->planeDistance = 50.0f;
    if (mainCamera) root->AddComponent<UseMainCamera>();
    GameObject* picture = GameObject::Create("Picture", root->transform());
    UiBuild::FillObject(picture);
    auto* image = picture->AddComponent<RawImage>();
    image->raycastTarget = false;
    image->set_enabled(false);
    picture->AddComponent<AspectRatioFitter>()->aspectMode =
        AspectRatioFitter::AspectMode::EnvelopeParent;
    return image;
}

// The background chooser: a rounded sheet at the bottom with a title and a scrolling grid of
// thumbnails ("bgList"), slid up by its flag "Expand" and down below the screen.
void BuildBackgroundChooser(GameObject* samePanel, UniSamePanel* panel) {
    constexpr float kWidth = 680.0f, kHeight = 330.0f, kTitle = 48.0f;
    RectTransform* sheet =
        UiBuild::Node(samePanel->transform(), "bgPanel", {0.5f, 0.0f}, {0, 0}, {kWidth, kHeight});
    UiBuild::AddImage(sheet->gameObject(), glm::vec4(0.08f, 0.09f, 0.12f, 0.86f),
                      BuiltinSprites::RoundedRect(28), Image::Type::Sliced);
    auto* animator = sheet->gameObject()->AddComponent<Animator>();
    animator->SetBool("Expand", false);
    auto* slide = sheet->gameObject()->AddComponent<CustomizeBottomPanel>();
    slide->animator = animator;
    slide->panel = sheet;
    slide->expandedY = 170.0f;  // right above the save buttons
    slide->collapsedY = -(kHeight + 20.0f);
    sheet->anchoredPosition.y = slide->collapsedY;
    // "background"
    RectTransform* title = UiBuild::Node(sheet->transform(), "Title", {0.5f, 1.0f}, {0, -8},
                                         {kWidth - 40.0f, kTitle - 8.0f});
    UiBuild::AddLabel(title->gameObject(), "\xE8\x83\x8C\xE6\x99\xAF", 26,
                      glm::vec4(1.0f, 1.0f, 1.0f, 0.85f))
        ->raycastTarget = false;

    RectTransform* view = RectTransform::Create("bgView", sheet->transform());
    view->anchorMin = glm::vec2(0.0f);
    view->anchorMax = glm::vec2(1.0f);
    view->sizeDelta = glm::vec2(-32.0f, -(14.0f + kTitle));
    view->anchoredPosition = glm::vec2(0.0f, (14.0f - kTitle) * 0.5f);
    UiBuild::AddImage(view->gameObject(), glm::vec4(0.0f));  // drags between items scroll too
    view->gameObject()->AddComponent<RectMask2D>();
    auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
    scroll->horizontal = false;
    RectTransform* list = RectTransform::Create("bgList", view->transform());
    list->anchorMin = glm::vec2(0.0f, 1.0f);
    list->anchorMax = glm::vec2(1.0f, 1.0f);
    list->pivot = glm::vec2(0.5f, 1.0f);
    list->sizeDelta = glm::vec2(0.0f, 0.0f);
    auto* grid = list->gameObject()->AddComponent<GridLayoutGroup>();
    grid->cellSize = glm::vec2(116.0f, 116.0f);
    grid->spacing = glm::vec2(12.0f, 12.0f);
    grid->constraint = GridLayoutGroup::Constraint::FixedColumnCount;
    grid->constraintCount = 5;
    grid->childAlignment = TextAnchor::UpperCenter;
    grid->padding.top = 4.0f;
    grid->padding.bottom = 4.0f;
    list->gameObject()->AddComponent<ContentSizeFitter>()->verticalFit =
        ContentSizeFitter::FitMode::PreferredSize;
    scroll->content = list;
    scroll->viewport = view;

    panel->bgPanel = sheet->gameObject();
    panel->mBgAnimator = animator;
    panel->bgList = list->gameObject();
}

// UniSamePanel: its own overlay canvas (720 x 1280 portrait) with
//   VideoBackground, VideoRecordBackground (the chosen picture behind the dancers, on the main
//   camera's and the recording camera's far plane),
//   back_btn (top left), bg_Btn, music_Btn (top right), save_Btn, saveAndBack_Btn (bottom),
//   bgClick (the click catcher over all of it while the chooser is open),
//   bgPanel (the background chooser), Loading, saveLoading, img ("saved"), music_img (music off)
//   and the music player.
void BuildSamePanel(GameObject* samePanel) {
    samePanel->AddComponent<Canvas>();
    auto* scaler = samePanel->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = glm::vec2(720.0f, 1280.0f);
    scaler->matchWidthOrHeight = 0.5f;
    // Any screen holds the whole layout: a narrow phone's canvas is taller, a tablet's wider.
    scaler->screenMatchMode = CanvasScaler::ScreenMatchMode::Expand;
    auto* panel = samePanel->AddComponent<UniSamePanel>();
    panel->bgImage = CameraBackground(samePanel, "VideoBackground", true);
    panel->recordBgImage = CameraBackground(samePanel, "VideoRecordBackground", false);
    panel->back_btn = PanelButton(samePanel, "back_btn", "\xE8\xBF\x94\xE5\x9B\x9E", {0.0f, 1.0f},
                                  {24, -24}, {130.0f, 72.0f});
    panel->bg_Btn = PanelButton(samePanel, "bg_Btn", "\xE8\x83\x8C\xE6\x99\xAF", {1.0f, 1.0f},
                                {-24, -24}, {130.0f, 72.0f});
    panel->music_Btn = PanelButton(samePanel, "music_Btn", "\xE9\x9F\xB3\xE4\xB9\x90", {1.0f, 1.0f},
                                   {-24, -112}, {130.0f, 72.0f});
    panel->save_Btn = PanelButton(samePanel, "save_Btn", "\xE4\xBF\x9D\xE5\xAD\x98", {0.0f, 0.0f},
                                  {60, 60}, {260.0f, 88.0f});
    panel->saveAndBack_Btn =
        PanelButton(samePanel, "saveAndBack_Btn",
                    "\xE4\xBF\x9D\xE5\xAD\x98\xE5\xB9\xB6\xE8\xBF\x94\xE5\x9B\x9E", {1.0f, 0.0f},
                    {-60, 60}, {260.0f, 88.0f});
    GameObject* catcher = UiBuild::Fill(samePanel->transform(), "bgClick")->gameObject();
    UiBuild::AddImage(catcher, glm::vec4(0.0f, 0.0f, 0.0f, 0.18f));
    catcher->AddComponent<UniBgClick>()->panel = panel;
    catcher->SetActive(false);
    panel->bgClick = catcher;
    BuildBackgroundChooser(samePanel, panel);
    panel->Loading = PanelMark(samePanel, "Loading", "\xE5\x8A\xA0\xE8\xBD\xBD\xE4\xB8\xAD",
                               {0.5f, 0.5f}, {0, 0}, {240.0f, 90.0f});
    panel->saveLoading = PanelMark(samePanel, "saveLoading", "\xE5\xBD\x95\xE5\x88\xB6\xE4\xB8\xAD",
                                   {0.5f, 0.5f}, {0, 0}, {240.0f, 90.0f});
    panel->img = PanelMark(samePanel, "img", "\xE5\xB7\xB2\xE4\xBF\x9D\xE5\xAD\x98", {0.5f, 0.5f},
                           {0, 120}, {240.0f, 90.0f});
    panel->music_img = PanelMark(samePanel, "music_img", "\xE9\x9D\x99\xE9\x9F\xB3", {1.0f, 1.0f},
                                 {-170, -112}, {100.0f, 72.0f});
    panel->music = GameObject::Create("Music", samePanel->transform())->AddComponent<AudioSource>();
}

// The customisation view with the face capture tool (key A) on it: it hides the step bar while
// it runs and fills the Dress step's item grid.
GameObject* BuildCustomizeViewWithFaceCapture() {
    GameObject* view = BuildCustomizeViewTemplate();
    auto* tool = view->AddComponent<UniFaceScreenCapture>();
    if (Transform* bar = view->transform()->Find("StepBar")) tool->buttonGroup = bar->gameObject();
    if (auto* grid = view->GetComponentInChildren<ItemGridManager>(true)) {
        tool->gridManager = grid;
        tool->content = grid->contentRoot;
    }
    return view;
}

}  // namespace

void RegisterRecordTemplates() {
    Resources::RegisterTemplate(kCustomizeViewPath, BuildCustomizeViewWithFaceCapture);
    Resources::RegisterTemplate(UniRecordCtr::kAvatarPreset, [] {
        GameObject* go = Resources::NewTemplateObject(UniRecordCtr::kAvatarPreset);
        go->AddComponent<RecordAvatarPreset>();
        return go;
    });
    Resources::RegisterTemplate(kRecordViewPath, [] {
        GameObject* view = Resources::NewTemplateObject("RecordView");
        GameObject* panelObject = GameObject::Create("UniRecordGif", view->transform());
        // The task panel's own overlay canvas, with its progress text ("Text") near the bottom
        // on a dark band, readable over the avatar and any backdrop.
        panelObject->AddComponent<Canvas>();
        auto* scaler = panelObject->AddComponent<CanvasScaler>();
        scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
        scaler->referenceResolution = glm::vec2(720.0f, 1280.0f);
        scaler->matchWidthOrHeight = 0.5f;
        auto* panel = panelObject->AddComponent<UniRecordGif>();
        RectTransform* band = UiBuild::Node(panelObject->transform(), "Progress", {0.5f, 0.0f},
                                            {0, 60}, {420.0f, 80.0f});
        UiBuild::AddImage(band->gameObject(), glm::vec4(0.0f, 0.0f, 0.0f, 0.55f),
                          BuiltinSprites::RoundedRect(16), Image::Type::Sliced);
        panel->textProgress = UiBuild::AddLabel(
            UiBuild::Fill(band->transform(), "Text", 6)->gameObject(), "", 32, glm::vec4(1.0f));
        GameObject* samePanel = GameObject::Create("UniSamePanel", view->transform());
        BuildSamePanel(samePanel);
        samePanel->SetActive(false);
        auto* controller = view->AddComponent<UniRecordCtr>();
        controller->gifPanel = panel;
        controller->sPanel = samePanel->GetComponent<UniSamePanel>();
        view->SetActive(false);
        return view;
    });
    Resources::RegisterTemplate(UniRecordCtr::kPersonPreset, [] {
        return Resources::NewTemplateObject(UniRecordCtr::kPersonPreset);
    });
    // One resource for both GIF panel types: each instance carries the single panel and the
    // list panel, and the panel manager takes the one of the type it shows.
    // The label under the spinner is the list panel's progress text, "textProgress", so that
    // scripts find it by that name.
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif", [] {
        GameObject* root = PanelBuilder<UniLoadingGifPanel>("UI_Loading_Gif")();
        auto* list = root->AddComponent<UniLoadingGifListPanel>();
        if (Transform* label = root->transform()->Find("Text")) {
            label->gameObject()->set_name("textProgress");
            list->textProgress = label->gameObject()->GetComponent<NoticeLabel>();
        }
        return root;
    });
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

    // The recording's background: a plane of the recording camera, drawn by it alone, with the
    // picture or colour the preview shows (taken when a recording starts).
    GameObject* background = GameObject::Create("RecordBackground", recorders->transform());
    auto* canvas = background->AddComponent<Canvas>();
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    canvas->worldCamera = camera;
    canvas->overrideSorting = true;
    canvas->sortingOrder = -100;
    canvas->planeDistance = 50.0f;
    GameObject* picture = GameObject::Create("RawImage", background->transform());
    UiBuild::FillObject(picture);
    auto* image = picture->AddComponent<RawImage>();
    image->raycastTarget = false;
    image->color = glm::vec4(211.0f, 214.0f, 222.0f, 255.0f) / 255.0f;
    image->set_enabled(false);
    picture->AddComponent<AspectRatioFitter>()->aspectMode =
        AspectRatioFitter::AspectMode::EnvelopeParent;
    background->SetActive(false);

    recorder->cameraToRender = camera;
    recorder->recordBackground = background;

    // The video panel records the same camera and background as MP4, with the voice source.
    auto* video = recorders->AddComponent<VideoRecorder>();
    video->cameraToRender = camera;
    video->recordBackground = background;
    video->recordMicrophone =
        GameObject::Create("Microphone", recorders->transform())->AddComponent<AudioSource>();

    // The capture camera photographs the avatar when a look is saved.
    GameObject* captureObject = GameObject::Create("CaptureCamera", recorders->transform());
    auto* captureCamera = captureObject->AddComponent<Camera>();
    captureCamera->fieldOfView = 30.0f;
    captureObject->SetActive(false);
    recorders->AddComponent<UniCapture>()->mCamera = captureCamera;
    return recorder;
}

int RemoveStaleRecordingParts(double staleSeconds) {
    namespace fs = std::filesystem;
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (const std::string& dir : {AppPaths::InData("Video"), AppPaths::InData("gif")}) {
        std::error_code ec;
        // A link in place of the folder is not walked.
        if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".mp4.part") && !name.ends_with(".gif.part")) continue;
            std::error_code e;
            if (!fs::is_regular_file(entry.symlink_status(e))) continue;
            const auto written = fs::last_write_time(entry.path(), e);
            if (e || std::chrono::duration<double>(now - written).count() < staleSeconds) continue;
            if (fs::remove(entry.path(), e)) {
                ++removed;
                log::Info("removed the unfinished recording " + entry.path().string());
            }
        }
    }
    return removed;
}

}  // namespace velk
