#pragma once
// Selection items: a button that switches between an enabled and a disabled look (a tab, a
// progress icon). SpriteGroup holds the look: for each image, the picture it shows when the
// item is enabled and when it is disabled; an empty entry shows the image when enabled and
// hides it when disabled. A UniSelectionGroup above may turn a click into a single selection.
#include <functional>
#include <memory>
#include <vector>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"

namespace velk {

class Button;
class Image;
class Sprite;

class SpriteGroup final : public Cloneable<SpriteGroup> {
public:
    std::vector<std::shared_ptr<Sprite>> enableIcons;
    std::vector<std::shared_ptr<Sprite>> disableIcons;
    std::vector<Ref<Image>> images;

    void Enable();
    void Disable();
    void OnCloned(const CloneMap& map) override;
};

class UniSelectionItem final : public Cloneable<UniSelectionItem> {
public:
    std::function<void()> onItemEnable;
    std::function<void()> onItemDisable;
    /// Raised on every click with the item, before the item shows its new state.
    Delegate<void(UniSelectionItem*)> OnBtnClick;
    Ref<Button> button;
    Ref<SpriteGroup> sprite;
    bool isItemEnabled = false;

    /// Wires the button's click to OnButtonClick.
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Flips the flag, raises OnBtnClick (a group may change the flag again), then shows the
    /// flag's look.
    void OnButtonClick();
    void Enable();
    void Disable();
};

}  // namespace velk
