#pragma once
// The item grid of the Dress step: one item per catalogue record of a location (in the
// records' order, whatever order their icons arrive in) for the avatar's gender. Clicking an
// item dresses the avatar through an undoable command. An item whose model was never loaded
// shows a download hint; clicking it first fetches the model (the download indicator runs
// meanwhile) and dresses the avatar only once the model is there: a failed fetch marks the
// item, leaves the avatar as it was and records nothing. Main thread.
#include <memory>
#include <string>

#include "velk/core/Core.h"
#include "velk/sdk/avatar/AvatarTypes.h"

namespace VelkSDK {
class VelkAccessoryList;
}

namespace velk {

class ColorScrollManager;
class Sprite;

/// On each grid item: the item's model name and location.
class AccessoryItems final : public Cloneable<AccessoryItems> {
public:
    std::string ItemName;
    VelkSDK::ItemLocation Location = VelkSDK::ItemLocation::HEAD;
    /// Its model is being fetched.
    bool downloading = false;
};

class ItemGridManager final : public Cloneable<ItemGridManager> {
public:
    /// Record kind under which loaded accessories are remembered.
    static constexpr const char* kDownloadedKind = "AAACC";

    Ref<GameObject> ObjectRoot;
    Ref<GameObject> contentRoot;
    Ref<AccessoryItems> currentIcons;
    /// The grid item template: a button; "Background" (image); child 1, a raw image for the
    /// icon; "Download" with "Arrows" (hint), "Loading" (indicator) and "Failed" (mark).
    Ref<GameObject> itemHair;
    std::shared_ptr<Sprite> bgSprite;
    std::shared_ptr<Sprite> selectSprite;
    /// The hair colour strip whose selection a new hair takes on; without one, the most
    /// recently created strip.
    Ref<ColorScrollManager> colorStrip;

    void OnCloned(const CloneMap& map) override;

    /// Fills the grid from the catalogue records of the list's location; a warning for none.
    void Populate(VelkSDK::VelkAccessoryList* list);
    /// Whether a record is offered: enabled and of the current avatar's gender.
    static bool IsCondition(bool enable, const std::string& gender);
    /// Makes one item (hidden until its icon has arrived).
    void AAResourceLoad(VelkSDK::ItemLocation location, const std::string& iconName,
                        const std::string& modelName);
    /// Destroys every item.
    void Clear();
    void Show();
    void Hide();
    /// An item was clicked.
    void ButtonCallback(AccessoryItems* item);

    /// Items made so far, in order (tests and benchmarks).
    int itemCount() const;

private:
    void Dress(AccessoryItems* item);
    void FetchThenDress(AccessoryItems* item);
    static bool NeedsFetch(const AccessoryItems& item);
    uint64_t _generation = 0;  // a Clear makes older icon and fetch answers stale
};

}  // namespace velk
