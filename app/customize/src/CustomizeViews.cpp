/*
 * Builds the object trees of the customise view and the create view in code and registers both
 * builders as templates. Small helpers place rectangles, labels and buttons, the panel builders
 * compose them, and BuildCustomizeView connects the resulting components. One Animator on the
 * camera rig links three of them: the step controller writes its zoom flags, the panel controller
 * can do so too, and the rig reads them. Names and child order are part of the contract, since the
 * controllers find objects by name, by type or by index. Views, item templates and panels that are
 * not shown at first are left inactive.
 */
#include "velk/app/customize/CustomizeViews.h"

#include <string>
#include <vector>

#include "velk/anim/Animator.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/ColorScrollManager.h"
#include "velk/app/customize/CustomizeArt.h"
#include "velk/app/customize/CustomizeBottomPanel.h"
#include "velk/app/customize/CustomizeCameraRig.h"
#include "velk/app/customize/CustomizeEventManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeProfileEnvironment.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/app/customize/ItemGridManager.h"
#include "velk/app/customize/UIDownloader.h"
#include "velk/app/customize/UniActionPanel.h"
#include "velk/app/customize/UniAvatorScale.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/customize/UniBackgroundPanel.h"
#include "velk/app/customize/UniCreateAvatar.h"
#include "velk/app/customize/UniMusicPanel.h"
#include "velk/app/customize/UniSelectionGroup.h"
#include "velk/app/customize/UniSelectionItem.h"
#include "velk/app/customize/UniSliderEvent.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/templates/Templates.h"
#include "velk/ui/BuiltinSprites.h"
#include "velk/ui/Button.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/ContentSizeFitter.h"
#include "velk/ui/GridLayoutGroup.h"
#include "velk/ui/HorizontalLayoutGroup.h"
#include "velk/ui/Image.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/ScrollRect.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"
#include "velk/ui/UiBuild.h"

namespace velk {

using customize::CustomizeArt;

namespace {

// The views are laid out for a 720 x 1280 portrait screen (canvas pixels, y upwards).
constexpr float kTopBarHeight = 120.0f;
// Also the lower edge of the avatar's touch area and the base for the raised position of the
// bottom panel, so a change here moves all three.
constexpr float kStepBarHeight = 132.0f;
// The panel object is built 40 higher than this, and those 40 stay behind the step bar when the
// panel is up.
constexpr float kPanelHeight = 560.0f;
// Kept free at the top of the bottom panel, so its content does not run under the handle.
constexpr float kHandleHeight = 30.0f;
constexpr float kTabsHeight = 78.0f;
// Used for the row itself, for the grids below it and by DressLayout, which must all agree or the
// pictures slide under the colours.
constexpr float kStripHeight = 84.0f;
// Five cells fit the reference width: 5 x 124 plus 4 gaps of 12 is 668, and a grid inset by 24 on
// both sides has 672.
constexpr float kCell = 124.0f;
constexpr float kCellGap = 12.0f;

const glm::vec4 kPanel{1.0f, 1.0f, 1.0f, 0.97f};
const glm::vec4 kButton{0.10f, 0.11f, 0.14f, 0.72f};
const glm::vec4 kAccent{0.25f, 0.55f, 0.95f, 1.0f};
const glm::vec4 kInk{0.16f, 0.17f, 0.22f, 1.0f};
const glm::vec4 kMuted{0.50f, 0.52f, 0.58f, 1.0f};
const glm::vec4 kTrack{0.85f, 0.87f, 0.91f, 1.0f};
// Zero alpha, for images that are there to receive taps and drags.
const glm::vec4 kClear{1.0f, 1.0f, 1.0f, 0.0f};

// UTF-8 labels.
constexpr const char* kBack = "\xE8\xBF\x94\xE5\x9B\x9E";                          // 返回
// The bytes are written as escapes, so the label does not depend on the encoding the source is
// read with.
constexpr const char* kSave = "\xE4\xBF\x9D\xE5\xAD\x98";                          // 保存
constexpr const char* kReset = "\xE9\x87\x8D\xE7\xBD\xAE";                         // 重置
constexpr const char* kUndo = "\xE6\x92\xA4\xE9\x94\x80";                          // 撤销
constexpr const char* kRedo = "\xE9\x87\x8D\xE5\x81\x9A";                          // 重做
constexpr const char* kGoOn = "\xE8\xBF\x9B\xE5\x85\xA5\xE4\xB8\x96\xE7\x95\x8C";  // 进入世界
constexpr const char* kMusic = "\xE9\x9F\xB3\xE4\xB9\x90";                         // 音乐
constexpr const char* kActions = "\xE5\x8A\xA8\xE4\xBD\x9C";                       // 动作

GameObject* Child(GameObject* parent, const char* name) {
    return GameObject::Create(name, parent->transform());
}

// A stretched element inset from its parent's edges.
RectTransform* Inset(Transform* parent, std::string name, float left, float bottom, float right,
                     float top) {
    RectTransform* rt = RectTransform::Create(std::move(name), parent);
    rt->anchorMin = glm::vec2(0.0f);
    rt->anchorMax = glm::vec2(1.0f);
    // The anchors span the parent, so the size is given as what is taken away. Insets of 24 left
    // and right, 8 below and 162 above give a size delta of (-48, -170) and a position of (0,
    // -77), which is right for a pivot in the centre.
    rt->sizeDelta = glm::vec2(-(left + right), -(bottom + top));
    rt->anchoredPosition = glm::vec2((left - right) * 0.5f, (bottom - top) * 0.5f);
    return rt;
}

// A full-width band `top` below the parent's top edge, `height` high, `side` in from the sides.
RectTransform* TopBand(Transform* parent, std::string name, float top, float height,
                       float side = 0.0f) {
    RectTransform* rt = RectTransform::Create(std::move(name), parent);
    rt->anchorMin = glm::vec2(0.0f, 1.0f);
    rt->anchorMax = glm::vec2(1.0f, 1.0f);
    // With the pivot on the top edge the band grows downwards when its height changes; the content
    // of ScrollGrid relies on this.
    rt->pivot = glm::vec2(0.5f, 1.0f);
    rt->anchoredPosition = glm::vec2(0.0f, -top);
    // The inset counts on both sides: 24 on a 720 wide parent leaves 672.
    rt->sizeDelta = glm::vec2(-2.0f * side, height);
    return rt;
}

Text* Label(Transform* parent, const char* name, const std::string& text, int size, glm::vec4 color,
            TextAnchor alignment = TextAnchor::MiddleCenter, float inset = 0) {
    // The text goes on a child that fills the parent, so the parent stays free for an image or
    // layout of its own.
    return UiBuild::AddLabel(UiBuild::Fill(parent, name, inset)->gameObject(), text, size, color,
                             alignment);
}

// Both views get their own copy of this subtree, with a UniBackgroundManager that holds the
// picture shown on screen and the one for recordings.
void AddBackground(GameObject* view) {
    // A canvas of its own on the main camera's far plane, so the avatar stands in front of it.
    GameObject* root = GameObject::Create("Background", view->transform());
    auto* canvas = root->AddComponent<Canvas>();
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    // A nested canvas sorts with its parent unless this is set, and the order below would have no
    // effect.
    canvas->overrideSorting = true;
    canvas->sortingOrder = -100;
    canvas->planeDistance = 50.0f;
    root->AddComponent<UseMainCamera>();
    auto* manager = root->AddComponent<UniBackgroundManager>();
    GameObject* main = GameObject::Create("MainBackground", root->transform());
    UiBuild::FillObject(main);
    manager->mainImage = main->AddComponent<RawImage>();
    // A full-screen picture that took taps could catch those meant for the controls.
    manager->mainImage->raycastTarget = false;
    manager->mainFitter = main->AddComponent<AspectRatioFitter>();
    // The picture keeps its shape and covers the whole parent, sticking out on one axis rather
    // than leaving bars.
    manager->mainFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
    // The recording draws this one itself; on screen it stays hidden.
    GameObject* record = GameObject::Create("RecordBackground", root->transform());
    UiBuild::FillObject(record);
    // Hidden through its alpha and not by SetActive, so the object, its image and its fitter stay
    // active.
    auto* hidden = record->AddComponent<CanvasGroup>();
    hidden->alpha = 0.0f;
    hidden->blocksRaycasts = false;
    manager->recordImage = record->AddComponent<RawImage>();
    manager->recordFitter = record->AddComponent<AspectRatioFitter>();
    manager->recordFitter->aspectMode = AspectRatioFitter::AspectMode::EnvelopeParent;
}

// A view's own overlay canvas, laid out for a 720 x 1280 portrait screen.
void AddViewCanvas(GameObject* view) {
    // Also used for the BackLayer inside the customise view, so its button is scaled by the same
    // rule as the buttons beside it.
    view->AddComponent<Canvas>();
    auto* scaler = view->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = glm::vec2(720.0f, 1280.0f);
    scaler->matchWidthOrHeight = 0.5f;
    // Any screen holds the whole layout: a narrow phone's canvas is taller, a tablet's wider.
    scaler->screenMatchMode = CanvasScaler::ScreenMatchMode::Expand;
}

// A rounded button with a label, anchored at `anchor` (its pivot there too), `offset` from it.
Button* ViewButton(GameObject* view, const char* name, const char* label, glm::vec2 anchor,
                   glm::vec2 offset, glm::vec2 size = {128.0f, 72.0f}, glm::vec4 fill = kButton) {
    // The offset is signed, so it has to point inwards: at the top right corner (-24, -24) leaves
    // 24 free to the right and above.
    RectTransform* rt = UiBuild::Node(view->transform(), name, anchor, offset, size);
    Image* img = UiBuild::AddImage(rt->gameObject(), fill, BuiltinSprites::RoundedRect(24),
                                   Image::Type::Sliced);
    auto* button = rt->gameObject()->AddComponent<Button>();
    // The button shows its state on this image, which is also the surface that takes the tap.
    button->targetGraphic = img;
    UiBuild::AddLabel(UiBuild::Fill(rt->transform(), "Text", 6)->gameObject(), label, 30,
                      glm::vec4(1.0f));
    return button;
}

// A scroll view filling `parent` (inset), scrolling vertically, whose content lays its children
// out in a grid of `cell` cells. Returns the content.
GameObject* ScrollGrid(Transform* parent, const char* name, float left, float bottom, float right,
                       float top, glm::vec2 cell, GameObject** viewOut = nullptr) {
    RectTransform* view = Inset(parent, name, left, bottom, right, top);
    // An invisible surface so that drags between the items scroll too.
    UiBuild::AddImage(view->gameObject(), kClear);
    // Cuts the content off at the view's edges; rows scrolled out would otherwise be drawn over
    // the tabs and the panel's border.
    view->gameObject()->AddComponent<RectMask2D>();
    auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
    scroll->horizontal = false;
    // Starts with no height; the size fitter added below sets it from the rows.
    RectTransform* content = TopBand(view->transform(), "Content", 0.0f, 0.0f);
    auto* grid = content->gameObject()->AddComponent<GridLayoutGroup>();
    grid->cellSize = cell;
    grid->spacing = glm::vec2(kCellGap);
    grid->constraint = GridLayoutGroup::Constraint::Flexible;
    grid->padding.top = 6.0f;
    grid->padding.bottom = 12.0f;
    grid->childAlignment = TextAnchor::UpperCenter;
    // Without this the content would stay zero high and there would be nothing to scroll. Twelve
    // items in rows of five make three rows: 6 + 3 x 124 + 2 x 12 + 12 = 414.
    content->gameObject()->AddComponent<ContentSizeFitter>()->verticalFit =
        ContentSizeFitter::FitMode::PreferredSize;
    scroll->content = content;
    scroll->viewport = view;
    // Callers need the view as well as the content: item templates hang on the view, where the
    // grid layout does not place them among the real items.
    if (viewOut) *viewOut = view->gameObject();
    return content->gameObject();
}

// "Download": the hint, the indicator and the failure mark in the item's top-right corner.
void AddDownloadBadge(GameObject* item) {
    // Anchor and pivot are both the top right corner, so the badge stays 6 in from it whatever the
    // size of the item, as with the smaller music items.
    RectTransform* badge =
        UiBuild::Node(item->transform(), "Download", {1.0f, 1.0f}, {-6.0f, -6.0f}, {40, 40});
    GameObject* arrows = UiBuild::Fill(badge->transform(), "Arrows")->gameObject();
    // None of the badge's marks takes taps, so a tap on the corner still reaches the item's
    // button.
    UiBuild::AddImage(arrows, glm::vec4(1.0f), CustomizeArt::DownloadArrow())->raycastTarget =
        false;
    GameObject* loading = UiBuild::Fill(badge->transform(), "Loading")->gameObject();
    Image* ring = UiBuild::AddImage(loading, kAccent, BuiltinSprites::Ring(), Image::Type::Filled);
    ring->fillMethod = Image::FillMethod::Radial360;
    // The ring fills around its centre and starts empty.
    ring->set_fillAmount(0.0f);
    ring->raycastTarget = false;
    loading->AddComponent<UIDownloader>();
    // The progress ring and the failure mark both start hidden, which leaves the arrow as the one
    // mark on a new item.
    loading->SetActive(false);
    GameObject* failed = UiBuild::Fill(badge->transform(), "Failed")->gameObject();
    UiBuild::AddImage(failed, glm::vec4(1.0f), CustomizeArt::FailedMark())->raycastTarget = false;
    failed->SetActive(false);
}

// itemHair: Background, Icon (child 1), Download (Arrows, Loading, Failed).
GameObject* BuildItemTemplate(Transform* parent) {
    RectTransform* root = UiBuild::Node(parent, "itemHair", {0.5f, 0.5f}, {0, 0}, {kCell, kCell});
    // Created before the icon on purpose: the order of these calls fixes the child indices, and
    // the icon has to be child 1.
    GameObject* bg = UiBuild::Fill(root->transform(), "Background")->gameObject();
    Image* bgImage =
        UiBuild::AddImage(bg, glm::vec4(1.0f), CustomizeArt::ItemNormal(), Image::Type::Sliced);
    GameObject* icon = UiBuild::Fill(root->transform(), "Icon", 12)->gameObject();
    icon->AddComponent<RawImage>()->raycastTarget = false;
    AddDownloadBadge(root->gameObject());
    // The button sits on the root but shows its state on the background image, which is the child
    // that takes the tap.
    root->gameObject()->AddComponent<Button>()->targetGraphic = bgImage;
    // Inactive so that the pattern itself is neither drawn nor tapped; the same holds for the
    // other item templates.
    root->gameObject()->SetActive(false);
    return root->gameObject();
}

// A grid item of the background and music panels: Mark (child 0), Icon (child 1), Download.
GameObject* BuildPictureItemTemplate(Transform* parent, const char* name) {
    RectTransform* root = UiBuild::Node(parent, name, {0.5f, 0.5f}, {0, 0}, {kCell, kCell});
    // The background image is on the root here and not on a child as in itemHair, which is what
    // makes Mark child 0 and Icon child 1.
    Image* bgImage = UiBuild::AddImage(root->gameObject(), glm::vec4(1.0f),
                                       CustomizeArt::ItemNormal(), Image::Type::Sliced);
    GameObject* mark = UiBuild::Fill(root->transform(), "Mark")->gameObject();
    Image* markImage = UiBuild::AddImage(mark, glm::vec4(1.0f), nullptr, Image::Type::Sliced);
    markImage->raycastTarget = false;
    // The mark has no sprite yet and would draw as a plain white square over the item if it were
    // left on.
    markImage->set_enabled(false);
    GameObject* icon = UiBuild::Fill(root->transform(), "Icon", 10)->gameObject();
    icon->AddComponent<RawImage>()->raycastTarget = false;
    // The mark is a frame along the edge, where the inset picture leaves it visible.
    AddDownloadBadge(root->gameObject());
    root->gameObject()->AddComponent<Button>()->targetGraphic = bgImage;
    root->gameObject()->SetActive(false);
    return root->gameObject();
}

// A strip of colour buttons with their marks (child "Image"); `contentOut` is their parent.
ColorScrollManager* BuildColorStrip(GameObject* host, Transform* parent, const char* rowName,
                                    float top, const std::vector<glm::vec4>& colors, int cType,
                                    float side = 24.0f) {
    RectTransform* row = TopBand(parent, rowName, top, kStripHeight, side);
    auto* layout = row->gameObject()->AddComponent<HorizontalLayoutGroup>();
    // Ten colours fit in one row: 10 x 54 plus 9 gaps of 12 is 648, within the 672 left by the
    // side insets at the reference width. The row does not scroll, so a longer palette needs
    // smaller discs or gaps.
    layout->spacing = 12.0f;
    layout->childAlignment = TextAnchor::MiddleCenter;
    int index = 0;
    for (const glm::vec4& color : colors) {
        const std::string name = "Color_" + std::to_string(index++);
        RectTransform* b = UiBuild::Node(row->transform(), name, {0.5f, 0.5f}, {0, 0}, {54, 54});
        Image* disc = UiBuild::AddImage(b->gameObject(), color, BuiltinSprites::Disc());
        auto* button = b->gameObject()->AddComponent<Button>();
        button->targetGraphic = disc;
        // A tint on press would change the very colour the button stands for.
        button->transition = Selectable::Transition::None;
        UiBuild::AddImage(UiBuild::Fill(b->transform(), "Rim")->gameObject(), glm::vec4(1.0f),
                          CustomizeArt::ColorRim())
            ->raycastTarget = false;
        // The mark is 68 wide around a disc of 54, so it shows as a ring 7 outside the colour on
        // each side.
        RectTransform* mark =
            UiBuild::Node(b->transform(), "Image", {0.5f, 0.5f}, {0, 0}, {68, 68});
        UiBuild::AddImage(mark->gameObject(), glm::vec4(1.0f), CustomizeArt::ColorMark())
            ->raycastTarget = false;
        // No colour is marked at first.
        mark->gameObject()->SetActive(false);
    }
    // The manager goes on the host and not on the row it controls, so switching the row off leaves
    // the manager itself active.
    auto* strip = host->AddComponent<ColorScrollManager>();
    // Tells the strips apart: the hair strip passes 1 and the background strip 2.
    strip->cType = cType;
    strip->ObjectRoot = row->gameObject();
    strip->contentRoot = row->gameObject();
    return strip;
}

// A tab: label, and the look of the selected tab (a pale pill and an underline).
UniSelectionItem* BuildTab(Transform* parent, const char* name, const char* label) {
    // Seven tabs fill the band exactly at the reference width: 7 x 96 plus 6 gaps of 4 is 696,
    // which is 720 less 12 on each side. An eighth tab needs narrower ones.
    RectTransform* tab = UiBuild::Node(parent, name, {0.5f, 0.5f}, {0, 0}, {96, kTabsHeight - 10});
    // The whole tab area takes taps through this invisible image, since the pill is switched off
    // on an unselected tab and ignores taps in any case.
    Image* hit = UiBuild::AddImage(tab->gameObject(), kClear);
    auto* button = tab->gameObject()->AddComponent<Button>();
    button->targetGraphic = hit;
    button->transition = Selectable::Transition::None;
    GameObject* pill = UiBuild::Fill(tab->transform(), "Selected", 4)->gameObject();
    Image* pillImage = UiBuild::AddImage(pill, glm::vec4(0.25f, 0.55f, 0.95f, 0.14f),
                                         BuiltinSprites::RoundedRect(20), Image::Type::Sliced);
    pillImage->raycastTarget = false;
    Label(tab->transform(), "Text", label, 28, kInk);
    RectTransform* line =
        UiBuild::Node(tab->transform(), "Underline", {0.5f, 0.0f}, {0.0f, 4.0f}, {40, 5});
    Image* lineImage = UiBuild::AddImage(line->gameObject(), kAccent,
                                         BuiltinSprites::RoundedRect(8), Image::Type::Sliced);
    lineImage->raycastTarget = false;
    auto* sprites = tab->gameObject()->AddComponent<SpriteGroup>();
    sprites->images = {pillImage, lineImage};
    // The icon lists run parallel to images, one entry for each. The entries are null because the
    // pill and the underline have no second picture; they are shown or hidden as they are.
    sprites->enableIcons = {nullptr, nullptr};
    sprites->disableIcons = {nullptr, nullptr};
    auto* item = tab->gameObject()->AddComponent<UniSelectionItem>();
    item->button = button;
    item->sprite = sprites;
    // Tabs start unselected.
    pillImage->set_enabled(false);
    lineImage->set_enabled(false);
    return item;
}

// One body-shape slider (UniSliderEvent, Slider, UniSliderItem) on a full-width track:
//   <name>: Fill Area/Fill, Handle Slide Area/Handle, Text, Text_Hint
UniSliderItem* BuildBodySlider(Transform* parent, const char* name, const char* label) {
    // Only the track is made here, without a place in the panel; BuildBodySliders sets its
    // anchors, size and position afterwards.
    RectTransform* track = RectTransform::Create(name, parent);
    UiBuild::AddImage(track->gameObject(), kTrack, BuiltinSprites::RoundedRect(8),
                      Image::Type::Sliced);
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
    handle->sizeDelta = glm::vec2(44.0f, 44.0f);
    UiBuild::AddImage(handle->gameObject(), glm::vec4(1.0f), BuiltinSprites::Disc());
    RectTransform* dot = UiBuild::Node(handle->transform(), "Dot", {0.5f, 0.5f}, {0, 0}, {18, 18});
    UiBuild::AddImage(dot->gameObject(), kAccent, BuiltinSprites::Disc())->raycastTarget = false;
    // The slider is given the fill and the handle it has to drive, each under an area stretched
    // over the track.
    slider->fillRect = fill;
    slider->handleRect = handle;
    auto* item = track->gameObject()->AddComponent<UniSliderItem>();
    item->slider = slider;
    item->sliderEvent = dragEvents;
    // Anchored to the top left corner of the track and raised by 46 with a height of 36, so the
    // label ends 10 above the track. The value on the right uses the same numbers.
    auto* text = UiBuild::Node(track->transform(), "Text", {0.0f, 1.0f}, {0.0f, 46.0f}, {300, 36})
                     ->gameObject()
                     ->AddComponent<Text>();
    text->fontSize = 28;
    text->color = kInk;
    text->text = label;
    // The labels reach beyond the track and must not start a drag there.
    text->raycastTarget = false;
    item->text = text;
    item->txtSliderHint =
        UiBuild::Node(track->transform(), "Text_Hint", {1.0f, 1.0f}, {0.0f, 46.0f}, {120, 36})
            ->gameObject()
            ->AddComponent<Text>();
    item->txtSliderHint->fontSize = 28;
    item->txtSliderHint->alignment = TextAnchor::UpperRight;
    item->txtSliderHint->color = kMuted;
    item->txtSliderHint->raycastTarget = false;
    // Gives the value text its content for zero, so it is not blank before the slider is first
    // filled.
    item->SetSliderHint(0.0f);
    return item;
}

// Panel_BodyShape (BsSliderManager, hidden until the body-shape tab): slider1..3
BsSliderManager* BuildBodySliders(Transform* parent) {
    // The top inset is the height of the tabs plus 20, because the panel shares Panel_Dress with
    // them.
    RectTransform* root = Inset(parent, "Panel_BodyShape", 48, 20, 48, kTabsHeight + 20);
    auto* sliders = root->gameObject()->AddComponent<BsSliderManager>();
    sliders->ObjectRoot = root->gameObject();
    sliders->slider1 = BuildBodySlider(root->transform(), "slider1", "\xE5\x81\x8F\xE7\x98\xA6");
    sliders->slider2 = BuildBodySlider(root->transform(), "slider2", "\xE5\x81\xA5\xE5\xA3\xAE");
    sliders->slider3 = BuildBodySlider(root->transform(), "slider3", "\xE4\xB8\xB0\xE6\xBB\xA1");
    // Three full-width tracks down the panel, each with its label above it.
    int row = 0;
    for (UniSliderItem* item :
         {sliders->slider1.get(), sliders->slider2.get(), sliders->slider3.get()}) {
        RectTransform* track = item->gameObject()->GetComponent<RectTransform>();
        track->anchorMin = glm::vec2(0.0f, 1.0f);
        track->anchorMax = glm::vec2(1.0f, 1.0f);
        track->pivot = glm::vec2(0.5f, 1.0f);
        // The tracks hang from the panel's top at -70, -190 and -310. The 120 between them leaves
        // room for the label that stands above each track.
        track->anchoredPosition = glm::vec2(0.0f, -70.0f - 120.0f * static_cast<float>(row++));
        // Zero width relative to the stretched anchors means the full width of the panel; 14 is
        // the track's height.
        track->sizeDelta = glm::vec2(0.0f, 14.0f);
    }
    root->gameObject()->SetActive(false);
    return sliders;
}

// Keeps the item grid right under the tabs, or under the colour strip while it shows.
class DressLayout final : public Cloneable<DressLayout> {
public:
    Ref<GameObject> strip;
    Ref<RectTransform> grid;
    // Runs each frame, so the grid follows the strip without the code that shows or hides the
    // strip having to know about it.
    void LateUpdate() override {
        RectTransform* rt = grid.get();
        if (!rt) return;
        GameObject* s = strip.get();
        // With the strip shown, top is 78 + 84 = 162, the size delta -170 and the position -77;
        // hidden, they are 78, -86 and -35. These are the sums of Inset, applied to y only, so the
        // side insets from ScrollGrid stay.
        const float top = kTabsHeight + (s && s->activeSelf() ? kStripHeight : 0.0f);
        const float bottom = 8.0f;
        rt->sizeDelta.y = -(top + bottom);
        rt->anchoredPosition.y = (bottom - top) * 0.5f;
    }
    void OnCloned(const CloneMap& map) override {
        // Without the mapping a copied panel would watch the strip and move the grid of the object
        // it was copied from.
        strip = map.Map(strip);
        grid = map.Map(grid);
    }
};

// Colours as 8-bit RRGGBB: a profile stores them so, and the strip finds a stored colour again
// by exact equality.
glm::vec4 Rgb(uint32_t rgb) {
    // Each byte is shifted down, masked and divided by 255: 0x3D291C becomes 61, 41 and 28, so
    // about 0.239, 0.161 and 0.110, with full alpha.
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
            static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
            1.0f};
}

std::vector<glm::vec4> Palette(std::initializer_list<uint32_t> rgbs) {
    std::vector<glm::vec4> out;
    for (uint32_t rgb : rgbs) out.push_back(Rgb(rgb));
    return out;
}

const std::vector<glm::vec4>& HairColors() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<glm::vec4> colors =
        Palette({0x1A1717, 0x3D291C, 0x6B4529, 0x9E6638, 0xDBB36B, 0xEDDEBD, 0xA8A8AD, 0xA32B1F,
                 0xD66B9E, 0x4D73D9});
    return colors;
}

const std::vector<glm::vec4>& BackgroundColors() {
    static const std::vector<glm::vec4> colors =
        Palette({0xFFFFFF, 0xD3D6DE, 0xFCE0DB, 0xFFF2CC, 0xD6F2D9, 0xCCE8FC, 0xE0D9FA, 0x33384D,
                 0xFA9E78, 0x66B8B3});
    return colors;
}

// Panel_Dress: Tabs (hairBtn .. BsBtn), scrollManager (hair colours), gridManager (items),
// Panel_BodyShape (sliders).
GameObject* BuildDressPanel(Transform* parent, CustomizePanelController*& panelsOut) {
    GameObject* dress = UiBuild::Fill(parent, "Panel_Dress")->gameObject();
    RectTransform* tabs = TopBand(dress->transform(), "Tabs", 0.0f, kTabsHeight, 12.0f);
    auto* tabLayout = tabs->gameObject()->AddComponent<HorizontalLayoutGroup>();
    tabLayout->spacing = 4.0f;
    tabLayout->childAlignment = TextAnchor::MiddleCenter;
    UniSelectionItem* hair = BuildTab(tabs->transform(), "hairBtn", "\xE5\x8F\x91\xE5\x9E\x8B");
    UniSelectionItem* cloth = BuildTab(tabs->transform(), "clothBtn", "\xE4\xB8\x8A\xE8\xA1\xA3");
    UniSelectionItem* pants = BuildTab(tabs->transform(), "pantsBtn", "\xE8\xA3\xA4\xE5\xAD\x90");
    UniSelectionItem* shoes = BuildTab(tabs->transform(), "shoesBtn", "\xE9\x9E\x8B\xE5\xAD\x90");
    UniSelectionItem* chin = BuildTab(tabs->transform(), "chinBtn", "\xE8\x83\xA1\xE5\xAD\x90");
    UniSelectionItem* misc = BuildTab(tabs->transform(), "miscBtn", "\xE7\x9C\xBC\xE9\x95\x9C");
    UniSelectionItem* bs = BuildTab(tabs->transform(), "BsBtn", "\xE4\xBD\x93\xE5\x9E\x8B");
    // Choosing one tab has to clear the one before it; the step bar's group below is set the other
    // way.
    tabs->gameObject()->AddComponent<UniSelectionGroup>()->singleSelect = true;
    // A hairline under the tabs.
    RectTransform* rule = TopBand(dress->transform(), "Rule", kTabsHeight, 2.0f, 24.0f);
    UiBuild::AddImage(rule->gameObject(), kTrack)->raycastTarget = false;

    GameObject* stripHost = Child(dress, "scrollManager");
    UiBuild::FillObject(stripHost);
    ColorScrollManager* strip =
        BuildColorStrip(stripHost, stripHost->transform(), "Colors", kTabsHeight, HairColors(), 1);

    GameObject* gridView = nullptr;
    // The inset at the top allows for the colour strip; DressLayout corrects it while the strip is
    // hidden.
    GameObject* content = ScrollGrid(dress->transform(), "gridManager", 24, 8, 24,
                                     kTabsHeight + kStripHeight, {kCell, kCell}, &gridView);
    auto* grid = gridView->AddComponent<ItemGridManager>();
    grid->ObjectRoot = gridView;
    grid->contentRoot = content;
    // A child of the view and not of the content, so it is not counted or laid out as an item.
    grid->itemHair = BuildItemTemplate(gridView->transform());
    grid->bgSprite = CustomizeArt::ItemNormal();
    grid->selectSprite = CustomizeArt::ItemSelected();
    grid->colorStrip = strip;
    auto* layout = dress->AddComponent<DressLayout>();
    // Watches the row that is switched on and off, not the host object, which stays active.
    layout->strip = strip->ObjectRoot;
    layout->grid = gridView->GetComponent<RectTransform>();

    BsSliderManager* sliders = BuildBodySliders(dress->transform());
    // Goes on the parent, because the controller takes the children of its own object as the
    // panels to switch. On Panel_Dress it would list the tabs and grids instead.
    auto* panels = parent->gameObject()->AddComponent<CustomizePanelController>();
    panels->hairBtn = hair;
    panels->clothBtn = cloth;
    panels->pantsBtn = pants;
    panels->shoesBtn = shoes;
    panels->chinBtn = chin;
    panels->miscBtn = misc;
    panels->BsBtn = bs;
    panels->gridManager = grid;
    panels->scrollManager = strip;
    panels->sliderManager = sliders;
    // Handed out so that the caller can still set the rig's animator, which this function does not
    // know.
    panelsOut = panels;
    return dress;
}

// Panel_Background (UniBackgroundPanel, backgroundColorManager): colour strip, picture grid.
void BuildBackgroundPanel(Transform* parent) {
    GameObject* panel = UiBuild::Fill(parent, "Panel_Background")->gameObject();
    // The strip begins 4 below the top and is 84 high, and the grid starts at 96, which leaves 8
    // between them.
    BuildColorStrip(panel, panel->transform(), "backgroundColorManager", 4.0f, BackgroundColors(),
                    2);
    GameObject* gridView = nullptr;
    GameObject* content = ScrollGrid(panel->transform(), "Pictures", 24, 8, 24,
                                     kStripHeight + 12.0f, {kCell, kCell}, &gridView);
    auto* backgrounds = panel->AddComponent<UniBackgroundPanel>();
    backgrounds->rootPath = content;
    backgrounds->itemTemplate = BuildPictureItemTemplate(gridView->transform(), "bgItem");
    backgrounds->s_selected = CustomizeArt::SelectedFrame();
    backgrounds->noBackgroundIcon = CustomizeArt::NoneIcon();
    // Panel_Dress is the one panel left active at the start; SetSystemActive shows the others when
    // their step is chosen.
    panel->SetActive(false);
}

// Panel_Action (UniActionPanel): the action grid, and the music row (UniMusicPanel).
void BuildActionPanel(Transform* parent) {
    GameObject* panel = UiBuild::Fill(parent, "Panel_Action")->gameObject();
    Label(TopBand(panel->transform(), "Title", 0.0f, 56.0f, 32.0f)->transform(), "Text", kActions,
          28, kInk, TextAnchor::MiddleLeft);
    // Used both as the bottom inset of the action grid and as the height of the music row, so the
    // two meet without overlapping.
    constexpr float kMusicRow = 150.0f;
    GameObject* gridView = nullptr;
    GameObject* content = ScrollGrid(panel->transform(), "Actions", 24, kMusicRow, 24, 56.0f,
                                     {kCell, kCell}, &gridView);
    // Action items: Background (Preview), Download.
    RectTransform* tmpl =
        UiBuild::Node(gridView->transform(), "actionItem", {0.5f, 0.5f}, {0, 0}, {kCell, kCell});
    GameObject* bg = UiBuild::Fill(tmpl->transform(), "Background")->gameObject();
    Image* bgImage =
        UiBuild::AddImage(bg, glm::vec4(1.0f), CustomizeArt::ItemNormal(), Image::Type::Sliced);
    // The picture hangs under Background here and not under the item's root, unlike Icon in the
    // other templates, so its path is Background/Preview.
    UiBuild::Fill(bg->transform(), "Preview", 10)
        ->gameObject()
        ->AddComponent<RawImage>()
        ->raycastTarget = false;
    AddDownloadBadge(tmpl->gameObject());
    tmpl->gameObject()->AddComponent<Button>()->targetGraphic = bgImage;
    tmpl->gameObject()->SetActive(false);
    auto* actions = panel->AddComponent<UniActionPanel>();
    actions->rootPath = content;
    actions->itemTemplate = tmpl->gameObject();

    // The music row along the panel's bottom.
    RectTransform* music = RectTransform::Create("Panel_Music", panel->transform());
    // Both anchors lie on the parent's bottom edge and the pivot is at the bottom too, so the row
    // keeps its height and rests on that edge.
    music->anchorMin = glm::vec2(0.0f, 0.0f);
    music->anchorMax = glm::vec2(1.0f, 0.0f);
    music->pivot = glm::vec2(0.5f, 0.0f);
    music->sizeDelta = glm::vec2(0.0f, kMusicRow);
    RectTransform* rule = TopBand(music->transform(), "Rule", 0.0f, 2.0f, 24.0f);
    UiBuild::AddImage(rule->gameObject(), kTrack)->raycastTarget = false;
    Label(TopBand(music->transform(), "Title", 4.0f, 40.0f, 32.0f)->transform(), "Text", kMusic, 26,
          kMuted, TextAnchor::MiddleLeft);
    RectTransform* row = Inset(music->transform(), "Items", 24, 6, 24, 44);
    auto* rowLayout = row->gameObject()->AddComponent<HorizontalLayoutGroup>();
    rowLayout->spacing = kCellGap;
    rowLayout->childAlignment = TextAnchor::MiddleLeft;
    auto* musicPanel = music->gameObject()->AddComponent<UniMusicPanel>();
    musicPanel->rootPath = row->gameObject();
    musicPanel->itemTemplate = BuildPictureItemTemplate(music->transform(), "musicItem");
    // Smaller than the 124 of the grids, since the row inside the music panel is only 150 - 6 - 44
    // = 100 high. The icon and the badge follow, as they are anchored to the item.
    musicPanel->itemTemplate->GetComponent<RectTransform>()->sizeDelta = glm::vec2(96.0f);
    musicPanel->s_selected = CustomizeArt::SelectedFrame();
    musicPanel->noMusicIcon = CustomizeArt::NoneIcon();
    panel->SetActive(false);
}

// A step of the step bar: its label and its progress icon (a selection item without a button).
UniSelectionItem* BuildStep(Transform* parent, const char* name, const char* label,
                            bool genderIcon) {
    // Four steps and three gaps of 4 take 4 x 170 + 12 = 692 of the 720 in the bar.
    RectTransform* step = UiBuild::Node(parent, name, {0.5f, 0.5f}, {0, 0}, {170, kStepBarHeight});
    Image* hit = UiBuild::AddImage(step->gameObject(), kClear);
    // The button is on the step and the selection item on the icon below it, so a tap reaches the
    // step controller, which then decides the icons through its group.
    auto* button = step->gameObject()->AddComponent<Button>();
    button->targetGraphic = hit;
    button->transition = Selectable::Transition::None;
    // The first step carries a 44 x 44 gender picture above its text; the others have a bar of 44
    // x 6 below theirs.
    RectTransform* icon =
        UiBuild::Node(step->transform(), "Progress", {0.5f, 0.0f},
                      genderIcon ? glm::vec2(0.0f, 74.0f) : glm::vec2(0.0f, 22.0f),
                      genderIcon ? glm::vec2(44.0f) : glm::vec2(44.0f, 6.0f));
    Image* iconImage =
        genderIcon
            ? UiBuild::AddImage(icon->gameObject(), glm::vec4(1.0f), CustomizeArt::Gender(false))
            : UiBuild::AddImage(icon->gameObject(), kAccent, BuiltinSprites::RoundedRect(8),
                                Image::Type::Sliced);
    iconImage->raycastTarget = false;
    auto* sprites = icon->gameObject()->AddComponent<SpriteGroup>();
    sprites->images = {iconImage};
    if (genderIcon) {
        // The gender icon has a picture for either state, so it stays visible when it is off.
        sprites->enableIcons = {CustomizeArt::Gender(true)};
        sprites->disableIcons = {CustomizeArt::Gender(false)};
    } else {
        sprites->enableIcons = {nullptr};
        sprites->disableIcons = {nullptr};
        // The bar has no second picture, so off means not drawn, and it starts that way.
        iconImage->set_enabled(false);
    }
    auto* item = icon->gameObject()->AddComponent<UniSelectionItem>();
    item->sprite = sprites;
    RectTransform* text = UiBuild::Node(step->transform(), "Text", {0.5f, 0.0f},
                                        {0.0f, genderIcon ? 30.0f : 50.0f}, {170, 44});
    UiBuild::AddLabel(text->gameObject(), label, genderIcon ? 26 : 32, kInk);
    return item;
}

// CustomizeView
//   Background (UniBackgroundManager: MainBackground, RecordBackground)
//   CameraRig (Animator, CustomizeCameraRig)
//   Image_AvatorRotator (UniAvatorScale)
//   BottomPanel (Animator, CustomizeBottomPanel, UniUpAndDown)
//     Handle
//     SelectionPanel (CustomizePanelController): Panel_Dress, Panel_Background, Panel_Action
//   StepBar (CustomizeStepController, UniSelectionGroup of progress icons)
//     stepBtn_Start, stepBtn_Dress, stepBtn_Background, stepBtn_Action
//   BackLayer (a canvas above the loading panel): backBtn
//   prevBtn, nextBtn, resetBtn, saveProfileBtn
GameObject* BuildCustomizeView() {
    GameObject* view = Resources::NewTemplateObject("CustomizeView");
    AddViewCanvas(view);
    AddBackground(view);
    view->AddComponent<CustomizeEventManager>();

    GameObject* rigObject = Child(view, "CameraRig");
    auto* rigAnimator = rigObject->AddComponent<Animator>();
    // Set at build time so that the rig finds the flag when it is enabled and places the camera at
    // zoomInPosition, the same view step 0 asks for.
    rigAnimator->SetBool("ZoomIn", true);
    rigObject->AddComponent<CustomizeCameraRig>()->animator = rigAnimator;

    // The touch area over the avatar, between the top bar and the step bar.
    RectTransform* rotator = Inset(view->transform(), CustomizeStepController::kAvatarRotatorName,
                                   0, kStepBarHeight, 0, kTopBarHeight);
    UiBuild::AddImage(rotator->gameObject(), kClear);
    // HookStep0 looks for this component on the named child of the step bar's parent. The touch
    // area must therefore stay a direct child of the view, beside StepBar.
    rotator->gameObject()->AddComponent<UniAvatorScale>();

    RectTransform* bottomRect = RectTransform::Create("BottomPanel", view->transform());
    bottomRect->anchorMin = glm::vec2(0.0f, 0.0f);
    bottomRect->anchorMax = glm::vec2(1.0f, 0.0f);
    bottomRect->pivot = glm::vec2(0.5f, 0.0f);
    // 560 + 40 = 600 high. The SelectionPanel inside is inset by the same 40 at the bottom, so no
    // control lies in the part the step bar covers.
    bottomRect->sizeDelta = glm::vec2(0.0f, kPanelHeight + 40.0f);
    GameObject* bottom = bottomRect->gameObject();
    UiBuild::AddImage(bottom, kPanel, BuiltinSprites::RoundedRect(36), Image::Type::Sliced);
    auto* bottomAnimator = bottom->AddComponent<Animator>();
    auto* slide = bottom->AddComponent<CustomizeBottomPanel>();
    slide->animator = bottomAnimator;
    slide->panel = bottomRect;
    // Expanded, the panel's content sits right above the step bar; collapsed, it is behind it.
    slide->expandedY = kStepBarHeight - 40.0f;
    // Raised, the bottom edge is at 132 - 40 = 92, so content inset by 40 begins at 132, where the
    // step bar ends. Lowered, the edge is at -600 and the 600 high panel is fully below the
    // screen.
    slide->collapsedY = -(kPanelHeight + 40.0f);
    // Starts lowered, in keeping with the Expand flag, which is not set here.
    bottomRect->anchoredPosition = glm::vec2(0.0f, slide->collapsedY);
    // The step controller finds the pull gesture by its type under the shared parent, so no field
    // links the two.
    bottom->AddComponent<UniUpAndDown>();
    RectTransform* handle =
        UiBuild::Node(bottom->transform(), "Handle", {0.5f, 1.0f}, {0.0f, -12.0f}, {64, 8});
    UiBuild::AddImage(handle->gameObject(), kTrack, BuiltinSprites::RoundedRect(8),
                      Image::Type::Sliced)
        ->raycastTarget = false;
    GameObject* selection =
        Inset(bottom->transform(), "SelectionPanel", 0, 40.0f, 0, kHandleHeight)->gameObject();
    CustomizePanelController* panels = nullptr;
    // The order of these three calls sets the child indices 0, 1 and 2 that SetSystemActive works
    // with. BuildDressPanel must also come before the use of panels below, as it fills in that
    // pointer.
    BuildDressPanel(selection->transform(), panels);
    BuildBackgroundPanel(selection->transform());
    BuildActionPanel(selection->transform());
    // The fallback the panel controller uses when the main camera has no Animator; the flags of
    // the tabs then reach this rig.
    panels->cameraRigAnim = rigAnimator;

    RectTransform* stepBar = RectTransform::Create("StepBar", view->transform());
    stepBar->anchorMin = glm::vec2(0.0f, 0.0f);
    stepBar->anchorMax = glm::vec2(1.0f, 0.0f);
    stepBar->pivot = glm::vec2(0.5f, 0.0f);
    stepBar->sizeDelta = glm::vec2(0.0f, kStepBarHeight);
    // Opaque and created after the bottom panel, so it is drawn over the part of the panel that
    // lies behind it.
    UiBuild::AddImage(stepBar->gameObject(), glm::vec4(1.0f));
    auto* stepLayout = stepBar->gameObject()->AddComponent<HorizontalLayoutGroup>();
    stepLayout->childAlignment = TextAnchor::MiddleCenter;
    stepLayout->spacing = 4.0f;
    // The order of these four calls is the step number: the step controller counts the buttons it
    // finds below StepBar, and ResolveStep handles 0 to 3.
    BuildStep(stepBar->transform(), "stepBtn_Start", "\xE5\xBD\xA2\xE8\xB1\xA1", true);
    BuildStep(stepBar->transform(), "stepBtn_Dress", "\xE8\xA3\x85\xE6\x89\xAE", false);
    BuildStep(stepBar->transform(), "stepBtn_Background", "\xE8\x83\x8C\xE6\x99\xAF", false);
    BuildStep(stepBar->transform(), "stepBtn_Action", kActions, false);
    auto* progress = stepBar->gameObject()->AddComponent<UniSelectionGroup>();
    // The gender icon and the mark of the present step have to be on together, which single
    // selection would not allow.
    progress->singleSelect = false;
    // Placed on StepBar itself, because the controller takes each active button at or below its
    // own object as a step. The undo and redo buttons are made on the view for that reason.
    auto* steps = stepBar->gameObject()->AddComponent<CustomizeStepController>();
    steps->panelController = panels;
    steps->selections = progress;
    // The same Animator the rig reads, so a flag set by a step moves the camera on the rig's next
    // Update.
    steps->cameraAnim = rigAnimator;
    steps->bottomPanelAnim = bottomAnimator;

    auto* manager = view->AddComponent<CustomizeSceneManager>();
    // Back on the left; undo and redo in the middle; reset and save on the right.
    // The way out stays in reach above the loading panel (the notices canvas sorts at 100), so
    // a tap on it while a save finishes is not lost. Its layer has no picture of its own:
    // every other tap goes on to the view below.
    GameObject* backLayer = UiBuild::Fill(view->transform(), "BackLayer")->gameObject();
    AddViewCanvas(backLayer);
    // Needed for the sorting order to count at all on a canvas inside another canvas.
    backLayer->GetComponent<Canvas>()->overrideSorting = true;
    backLayer->GetComponent<Canvas>()->sortingOrder = 101;
    manager->backBtn =
        ViewButton(backLayer, "backBtn", kBack, {0.0f, 1.0f}, {24, -24}, {128, 72})->gameObject();
    // The buttons share the 720 wide top row without touching: back takes 24 to 152, undo 176 to
    // 288, redo 300 to 412, reset 440 to 560 and save 576 to 696.
    steps->prevBtn = ViewButton(view, "prevBtn", kUndo, {0.0f, 1.0f}, {176, -24}, {112, 72});
    steps->nextBtn = ViewButton(view, "nextBtn", kRedo, {0.0f, 1.0f}, {300, -24}, {112, 72});
    manager->resetBtn =
        ViewButton(view, "resetBtn", kReset, {1.0f, 1.0f}, {-160, -24}, {120, 72})->gameObject();
    manager->saveProfileBtn =
        ViewButton(view, "saveProfileBtn", kSave, {1.0f, 1.0f}, {-24, -24}, {120, 72}, kAccent)
            ->gameObject();
    // Switched off last, once the whole tree is in place.
    view->SetActive(false);
    return view;
}

// CreateView (UniCreateAvatar): Background, Image_AvatarRotator, gotoBtn, backBtn
GameObject* BuildCreateView() {
    GameObject* view = Resources::NewTemplateObject("CreateView");
    AddViewCanvas(view);
    AddBackground(view);
    RectTransform* rotator =
        Inset(view->transform(), "Image_AvatarRotator", 0, 220, 0, kTopBarHeight);
    // Gives the rotator a surface to receive drags; it shows nothing, so the avatar stays visible
    // behind it.
    UiBuild::AddImage(rotator->gameObject(), kClear);
    // A calmer turn than the default: a degree per pixel of finger movement.
    rotator->gameObject()->AddComponent<UniAvatarRotator>()->rotateSpeed = 240.0f;
    auto* create = view->AddComponent<UniCreateAvatar>();
    create->backGround = CustomizeArt::Backdrop();
    // The button stands from 80 to 176 above the bottom edge, inside the 220 that the rotator
    // leaves free, so turning the avatar and pressing it do not compete.
    create->gotoBtn =
        ViewButton(view, "gotoBtn", kGoOn, {0.5f, 0.0f}, {0, 80}, {400, 96}, kAccent)->gameObject();
    create->backBtn = ViewButton(view, "backBtn", kBack, {0.0f, 1.0f}, {24, -24})->gameObject();
    view->SetActive(false);
    return view;
}

}  // namespace

GameObject* BuildCustomizeViewTemplate() {
    // Builds a new tree at each call, without going through the registered templates.
    return BuildCustomizeView();
}

void RegisterCustomizeTemplates() {
    // The content's "VelkCartoonAvatar" preset names the cartoon behaviour by type.
    VelkSDK::RegisterCartoonComponentTypes();
    // Applying a profile empties the undo history, and the profile's background reaches the
    // view's background.
    InstallCustomizeProfileEnvironment();
    // The builder function is handed over, not a finished object. This has to happen before a view
    // is asked for by its path.
    Resources::RegisterTemplate(kCustomizeViewPath, BuildCustomizeView);
    Resources::RegisterTemplate(kCreateViewPath, BuildCreateView);
}

}  // namespace velk
