/*
 * Implements a toggle whose look comes from a group of images. A click flips the state, tells
 * listeners, and then applies the final state through Enable or Disable.
 */
#include "velk/app/customize/UniSelectionItem.h"

#include "velk/ui/Button.h"
#include "velk/ui/Image.h"

namespace velk {

namespace {
// Icons pair with images by index. An image with an icon changes its sprite and keeps its
// visibility; one without is shown or hidden instead. With two images and one icon, the first
// swaps and the second toggles.
void Show(SpriteGroup& group, const std::vector<std::shared_ptr<Sprite>>& icons, bool enabled) {
    for (size_t i = 0; i < group.images.size(); ++i) {
        Image* image = group.images[i].get();
        if (!image) continue;
        const std::shared_ptr<Sprite> icon = i < icons.size() ? icons[i] : nullptr;
        if (icon)
            image->sprite = icon;
        else
            image->set_enabled(enabled);
    }
}
}  // namespace

void SpriteGroup::Enable() {
    Show(*this, enableIcons, true);
}

void SpriteGroup::Disable() {
    Show(*this, disableIcons, false);
}

void SpriteGroup::OnCloned(const CloneMap& map) {
    for (auto& image : images) image = map.Map(image);
}

void UniSelectionItem::Awake() {
    if (Button* b = button.get()) {
        Ref<UniSelectionItem> self(this);
        connections() += b->onClick.Connect([self] {
            if (UniSelectionItem* item = self.get()) item->OnButtonClick();
        });
    }
}

void UniSelectionItem::OnCloned(const CloneMap& map) {
    button = map.Map(button);
    sprite = map.Map(sprite);
    // Listeners belong to the original's owners.
    OnBtnClick = {};
}

void UniSelectionItem::OnButtonClick() {
    isItemEnabled = !isItemEnabled;
    // Listeners run before the state is read again, which lets a group's EnforceSingleSelect
    // overrule the flip.
    OnBtnClick.Invoke(this);
    if (isItemEnabled)
        Enable();
    else
        Disable();
}

// Can be called directly as well as by a click; it runs the callback even if the item was already
// enabled.
void UniSelectionItem::Enable() {
    isItemEnabled = true;
    if (SpriteGroup* s = sprite.get()) s->Enable();
    if (onItemEnable) onItemEnable();
}

void UniSelectionItem::Disable() {
    isItemEnabled = false;
    if (SpriteGroup* s = sprite.get()) s->Disable();
    if (onItemDisable) onItemDisable();
}

}  // namespace velk
