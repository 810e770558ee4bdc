/*
 * Runs a strip of colour buttons: a click reports the button's colour through OnSwitchColorEvent
 * and moves the selection mark, a child object named "Image". Wire connects the buttons below
 * contentRoot once, in Awake, and currentBtn remembers which one holds the mark. Show (hair strip)
 * and SetDefault (background strip) go the other way and find the button for a colour already in
 * use.
 */
#include "velk/app/customize/ColorScrollManager.h"

#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Button.h"
#include "velk/ui/Graphic.h"

namespace velk {

ColorScrollManager* ColorScrollManager::Instance() {
    return _instance.get();
}

// Clicks and the searches in Show and SetDefault both read colours here, so exact comparison
// works. The button's target graphic comes first, then a graphic on its own object, then white.
glm::vec4 ColorScrollManager::ColorOf(const Button* button) {
    if (!button) return glm::vec4(1.0f);
    if (Graphic* g = button->targetGraphic.get()) return g->color;
    if (auto* g = button->gameObject()->GetComponent<Graphic>()) return g->color;
    return glm::vec4(1.0f);
}

void ColorScrollManager::Awake() {
    _instance = this;
    Wire();
}

void ColorScrollManager::OnCloned(const CloneMap& map) {
    ObjectRoot = map.Map(ObjectRoot);
    contentRoot = map.Map(contentRoot);
    currentBtn = map.Map(currentBtn);
    // Handlers belong to the original's owner, so a copy starts with none.
    OnSwitchColorEvent = nullptr;
    mAciotn = nullptr;
}

void ColorScrollManager::Wire() {
    GameObject* root = contentRoot.get();
    if (!root) return;
    Ref<ColorScrollManager> self(this);
    for (Button* button : root->GetComponentsInChildren<Button>(true)) {
        Ref<Button> ref(button);
        connections() += button->onClick.Connect([self, ref] {
            if (ColorScrollManager* me = self.get()) me->ButtonCallback(ref.get());
        });
    }
}

void ColorScrollManager::SetMark(Button* button, bool shown) {
    if (!button) return;
    if (Transform* mark = button->transform()->Find("Image")) mark->gameObject()->SetActive(shown);
}

// Leaves the previous button's mark alone; callers clear it first.
void ColorScrollManager::Select(Button* button) {
    SetMark(button, true);
    currentBtn = button;
}

void ColorScrollManager::Show() {
    if (cType == kHairStrip) {
        VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
        GameObject* root = contentRoot.get();
        if (avatar && root) {
            const glm::vec4 hair = avatar->GetHairColor();
            for (Button* button : root->GetComponentsInChildren<Button>(true))
                if (ColorOf(button) == hair) {
                    if (currentBtn.get() && currentBtn.get() != button)
                        SetMark(currentBtn.get(), false);
                    Select(button);
                    break;
                }
        }
    }
    if (GameObject* go = ObjectRoot.get()) go->SetActive(true);
}

void ColorScrollManager::Hide() {
    if (GameObject* go = ObjectRoot.get()) go->SetActive(false);
}

void ColorScrollManager::SetDefault() {
    if (cType != kBackgroundStrip) return;
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    GameObject* root = contentRoot.get();
    if (!bg || !root) return;
    const UniBackgroundManager::Background current = bg->GetBackground();
    // With a picture showing, the strip keeps its mark and currentBtn untouched.
    if (current.texture) return;
    // The mark follows the colour shown; a colour the strip does not offer marks none.
    SetMark(currentBtn.get(), false);
    currentBtn = nullptr;
    for (Button* button : root->GetComponentsInChildren<Button>(true))
        if (ColorOf(button) == current.color) {
            Select(button);
            return;
        }
}

void ColorScrollManager::ClealColor(int index) {
    // Strips of another type ignore the call; currentBtn survives even though its mark is hidden.
    if (index != cType) return;
    SetMark(currentBtn.get(), false);
}

void ColorScrollManager::ButtonCallback(Button* button) {
    if (!button) return;
    // Handlers run while currentBtn still names the previous button. It is read again afterwards,
    // so a change they make to it counts.
    if (OnSwitchColorEvent) OnSwitchColorEvent(ColorOf(button));
    SetMark(button, true);
    // Clicking the marked button again must not hide the mark just set.
    if (Button* previous = currentBtn.get(); previous && previous != button)
        SetMark(previous, false);
    if (mAciotn) mAciotn();
    currentBtn = button;
}

}  // namespace velk
