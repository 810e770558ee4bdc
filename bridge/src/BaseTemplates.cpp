/*
 * Registers builders that assemble the notices overlay and the loading panels in code, each under
 * the resource path by which it is later instantiated. A builder makes a template root, adds its
 * graphics through UiBuild and returns the root. The panel paths share NewLoadingPanel and differ
 * only in name, text and panel component. The overlay is built separately, because UniLogTxt finds
 * its children by position and switches them one at a time.
 */
#include "velk/bridge/BridgeBase.h"

#include "velk/base/BaseState.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/ui/BuiltinSprites.h"
#include "velk/ui/UiBuild.h"

namespace velk {

namespace {
const glm::vec4 kDim{0.0f, 0.0f, 0.0f, 0.45f};
const glm::vec4 kCard{0.10f, 0.11f, 0.14f, 0.86f};
const glm::vec4 kWhite{1.0f};

GameObject* Hidden(GameObject* go) {
    go->SetActive(false);
    return go;
}

// A spinner: three quarters of a ring, as a radial fill.
void AddSpinner(Transform* parent, glm::vec2 offset, float size) {
    RectTransform* ring = UiBuild::Node(parent, "Spinner", {0.5f, 0.5f}, offset, {size, size});
    Image* img =
        UiBuild::AddImage(ring->gameObject(), kWhite, BuiltinSprites::Ring(), Image::Type::Filled);
    img->fillMethod = Image::FillMethod::Radial360;
    img->set_fillAmount(0.75f);
    // The spinner is decoration only and must not take pointer hits from what lies around it.
    img->raycastTarget = false;
}

// The lambda keeps the two pointers, not copies of the text, so both must outlive the
// registration. String literals do, even after the local variables that pointed to them are gone.
template <class PanelT>
Resources::Builder PanelBuilder(const char* name, const char* text) {
    return [name, text]() {
        GameObject* root = NewLoadingPanel(name, text);
        // Added after NewLoadingPanel has put a CanvasGroup on the root, so BasePanel::Group finds
        // that one instead of adding its own.
        root->AddComponent<PanelT>();
        return root;
    };
}
}  // namespace

// Builds the part common to the panels: a dimmed backdrop with a card, a spinner and a text. The
// 96-unit ring sits at +36 and the 64-unit text at -72, so they are 108 apart while half of each
// adds up to 80, and they do not overlap.
GameObject* NewLoadingPanel(const std::string& name, const std::string& text) {
    GameObject* root = Resources::NewTemplateObject(name);
    UiBuild::FillObject(root);
    root->AddComponent<CanvasGroup>();
    UiBuild::AddImage(root, kDim);
    RectTransform* card =
        UiBuild::Node(root->transform(), "Card", {0.5f, 0.5f}, {0, 0}, {420, 260});
    UiBuild::AddImage(card->gameObject(), kCard, BuiltinSprites::RoundedRect(24),
                      Image::Type::Sliced);
    AddSpinner(card->transform(), {0, 36}, 96);
    // The text hangs on the root, not on the card, and is created after the card so that it
    // follows it among the siblings.
    RectTransform* label =
        UiBuild::Node(root->transform(), "Text", {0.5f, 0.5f}, {0, -72}, {380, 64});
    Text* t = UiBuild::AddLabel(label->gameObject(), text, 30, kWhite);
    // A longer text shrinks from size 30 down to 16 to fit the 380 x 64 box.
    t->resizeTextForBestFit = true;
    t->resizeTextMinSize = 16;
    t->resizeTextMaxSize = 30;
    return root;
}

void RegisterBaseTemplates() {
    // The notices overlay fills the screen and takes no pointers itself; its four children by
    // position: the toast (a dark bubble low on the screen with its text), the loading
    // indicator, the confirmation mark and the failure notice.
    Resources::RegisterTemplate("Prefabs/UniLogTxt", [] {
        GameObject* root = Resources::NewTemplateObject("UniLogTxt");
        UiBuild::FillObject(root);
        root->AddComponent<UniLogTxt>();

        // The order in which the four children are created is their index for UniLogTxt::ChildAt.
        // A child inserted before or between them would make the notices switch the wrong element.
        RectTransform* toast =
            UiBuild::Node(root->transform(), "Toast", {0.5f, 0.0f}, {0, 240}, {560, 96});
        // Hidden before its graphics are added, so the toast stays off until UniLogTxt::ShowLog
        // fills in the text and activates it.
        Hidden(toast->gameObject());
        UiBuild::AddImage(toast->gameObject(), kCard, BuiltinSprites::RoundedRect(24),
                          Image::Type::Sliced)
            ->raycastTarget = false;
        Text* t = UiBuild::AddLabel(UiBuild::Fill(toast->transform(), "Text", 16)->gameObject(), "",
                                    32, kWhite);
        t->resizeTextForBestFit = true;
        t->resizeTextMinSize = 16;
        t->resizeTextMaxSize = 32;

        RectTransform* loading =
            UiBuild::Node(root->transform(), "Loading", {0.5f, 0.5f}, {0, 0}, {160, 160});
        Hidden(loading->gameObject());
        UiBuild::AddImage(loading->gameObject(), kCard, BuiltinSprites::RoundedRect(24),
                          Image::Type::Sliced)
            ->raycastTarget = false;
        AddSpinner(loading->transform(), {0, 0}, 96);

        RectTransform* flag =
            UiBuild::Node(root->transform(), "Flag", {0.5f, 0.5f}, {0, 0}, {150, 150});
        Hidden(flag->gameObject());
        UiBuild::AddImage(flag->gameObject(), glm::vec4(0.18f, 0.72f, 0.38f, 0.95f),
                          BuiltinSprites::Disc())
            ->raycastTarget = false;
        UiBuild::AddLabel(UiBuild::Fill(flag->transform(), "Mark")->gameObject(), "\xE2\x9C\x93",
                          96, kWhite);

        RectTransform* fail =
            UiBuild::Node(root->transform(), "Fail", {0.5f, 0.5f}, {0, 0}, {320, 120});
        Hidden(fail->gameObject());
        UiBuild::AddImage(fail->gameObject(), glm::vec4(0.80f, 0.20f, 0.20f, 0.95f),
                          BuiltinSprites::RoundedRect(24), Image::Type::Sliced)
            ->raycastTarget = false;
        UiBuild::AddLabel(UiBuild::Fill(fail->transform(), "Text", 12)->gameObject(),
                          "\xE5\xA4\xB1\xE8\xB4\xA5", 40, kWhite);
        return root;
    });
    // Panel labels: "loading" for the avatar, "recording" for the GIF panels.
    const char* loading = "\xE5\x8A\xA0\xE8\xBD\xBD\xE4\xB8\xAD";
    const char* recording = "\xE5\xBD\x95\xE5\x88\xB6\xE4\xB8\xAD";
    Resources::RegisterTemplate("Prefabs/UI_Loading_Avatar",
                                PanelBuilder<UniLoadingAvatarPanel>("UI_Loading_Avatar", loading));
    // UIDefines maps both the single and the list GIF panel to this path. UIManager pools by panel
    // type, so each still gets its own instance.
    Resources::RegisterTemplate("Prefabs/UI_Loading_Gif",
                                PanelBuilder<BasePanel>("UI_Loading_Gif", recording));
    // Same look and text as the panel above, but with its own path and root name, which UIDefines
    // uses for UI_Record_Gif.
    Resources::RegisterTemplate("Prefabs/UILoadGif",
                                PanelBuilder<BasePanel>("UILoadGif", recording));
}

void ResetBridgeBaseState() {
    ResetBaseState();
}

}  // namespace velk
