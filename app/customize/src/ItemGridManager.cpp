/*
 * Fills a grid with the catalogue items of one accessory location and dresses the avatar in the
 * item that is clicked. Populate filters the records by gender and makes a hidden item for each,
 * which appears once its icon arrives. A click goes through ButtonCallback either straight to
 * Dress or first through FetchThenDress, which loads the model. Dress runs the change as a command
 * and moves the selection highlight. Clear raises _generation, and the icon and model callbacks
 * compare it with the value they captured, so late results for a cleared grid are dropped.
 */
#include "velk/app/customize/ItemGridManager.h"

#include <memory>
#include <optional>
#include <vector>

#include "velk/app/content/ABData.h"
#include "velk/app/customize/ColorScrollManager.h"
#include "velk/app/customize/CommandDress.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/CustomizeTextures.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkDebug.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Button.h"
#include "velk/ui/Image.h"
#include "velk/ui/RawImage.h"

namespace velk {

using VelkSDK::ItemLocation;

namespace {

// The catalogue's records of a location, sorted by `order`; none before the table arrived.
std::optional<std::vector<Base_Data>> RecordsOf(ItemLocation location) {
    ABData* data = ABData::Instance();
    if (!data) return std::nullopt;
    // Copies the records into a list of the caller's own. A table that is not there gives nullopt,
    // which differs from a table with no records.
    auto slice = [](const auto& records) -> std::optional<std::vector<Base_Data>> {
        if (!records) return std::nullopt;
        std::vector<Base_Data> out(records->begin(), records->end());
        return out;
    };
    switch (location) {
        case ItemLocation::HEAD:
            return slice(data->GetAcc_Hair());
        case ItemLocation::TORSO:
            return slice(data->GetAcc_Tops());
        case ItemLocation::LEGS:
            return slice(data->GetAcc_Pants());
        case ItemLocation::FEET:
            return slice(data->GetAcc_Shoes());
        case ItemLocation::CHIN:
            return slice(data->GetAcc_Moustache());
        case ItemLocation::MISC:
            return slice(data->GetAcc_Glasses());
        // Other locations have no table here, so Populate adds nothing for them.
        default:
            return std::nullopt;
    }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

GameObject* Part(GameObject* item, const char* path) {
    Transform* t = item ? item->transform()->Find(path) : nullptr;
    return t ? t->gameObject() : nullptr;
}

void SetPartActive(GameObject* item, const char* path, bool active) {
    if (GameObject* go = Part(item, path)) go->SetActive(active);
}

void SetBackground(GameObject* item, const std::shared_ptr<Sprite>& sprite) {
    if (GameObject* bg = Part(item, "Background"))
        if (Image* image = bg->GetComponent<Image>()) image->sprite = sprite;
}

bool IsDownloadedBefore(const std::string& modelName);

// Whether an item's model is at hand: worn, one of the avatar's built-in items, or loaded before.
bool IsAtHand(ItemLocation location, const std::string& modelName) {
    // The avatar is asked first because a worn or built-in item needs no download record. Without
    // an avatar the record alone decides.
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (avatar) {
        if (avatar->GetCurrentAccName(location) == modelName) return true;
        VelkSDK::VelkAccessoryList* list = avatar->GetAccListByLocation(location);
        if (list && list->GetAccessoryPreview(modelName)) return true;
    }
    return IsDownloadedBefore(modelName);
}

bool IsDownloadedBefore(const std::string& modelName) {
    // A name with "undo" anywhere in it needs no record, so it counts even while there is no
    // ABData.
    if (modelName.find("undo") != std::string::npos) return true;
    ABData* data = ABData::Instance();
    return data && data->IsDownloaded(ItemGridManager::kDownloadedKind, modelName);
}

}  // namespace

// References go through the clone map so that the copy works on its own objects, and it counts its
// generations from zero.
void ItemGridManager::OnCloned(const CloneMap& map) {
    ObjectRoot = map.Map(ObjectRoot);
    contentRoot = map.Map(contentRoot);
    currentIcons = map.Map(currentIcons);
    itemHair = map.Map(itemHair);
    colorStrip = map.Map(colorStrip);
    _generation = 0;
}

bool ItemGridManager::IsCondition(bool enable, const std::string& gender) {
    if (!enable) return false;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (!avatar) return false;
    // A gender other than MALE is matched as "female". The record's spelling may differ in case,
    // since it is lowered before the comparison.
    const char* mine = avatar->GetGender() == VelkSDK::GenType::MALE ? "male" : "female";
    return Lower(gender) == mine;
}

// Adds to whatever the grid already holds. A caller that wants a fresh list has to call Clear
// first.
void ItemGridManager::Populate(VelkSDK::VelkAccessoryList* list) {
    if (!list) {
        VelkDebug::LogWarning("Empty accessory list!", DebugSource::App);
        return;
    }
    const std::optional<std::vector<Base_Data>> records = RecordsOf(list->location);
    if (!records) return;
    for (const Base_Data& record : *records)
        if (IsCondition(record.enable, GenderName(record.gender)))
            AAResourceLoad(list->location, record.icon_name, record.model_name);
}

void ItemGridManager::AAResourceLoad(ItemLocation location, const std::string& iconName,
                                     const std::string& modelName) {
    GameObject* root = contentRoot.get();
    GameObject* tmpl = itemHair.get();
    if (!root || !tmpl) return;
    GameObject* item = GameObject::Instantiate(tmpl, root->transform());
    // Scripts and tests find an item by its model name.
    item->set_name(modelName);
    // Items are made at once in catalogue order and kept hidden, so the order in which icons
    // arrive cannot reshuffle the grid. An item whose icon fails stays hidden but still counts in
    // itemCount.
    item->SetActive(false);
    Ref<GameObject> itemRef(item);
    Ref<ItemGridManager> self(this);
    const uint64_t generation = _generation;
    CustomizeTextures::LoadIcon(iconName, [self, itemRef, generation, location, iconName,
                                           modelName](std::shared_ptr<Texture2D> icon) {
        ItemGridManager* me = self.get();
        GameObject* go = itemRef.get();
        // Manager and item may be gone by the time the icon arrives, which is why the callback
        // holds references and looks them up here instead of keeping raw pointers.
        if (!me || !go || generation != me->_generation) return;
        if (!icon) {
            VelkDebug::LogError("cant get:" + iconName, DebugSource::App);
            return;
        }
        auto* acc = go->GetComponent<AccessoryItems>();
        if (!acc) acc = go->AddComponent<AccessoryItems>();
        acc->Location = location;
        acc->ItemName = modelName;
        // The icon belongs to the second child, index 1. A template with fewer children still
        // gives a working item, just without a picture.
        if (go->transform()->childCount() > 1)
            if (auto* raw = go->transform()->GetChild(1)->gameObject()->GetComponent<RawImage>())
                raw->texture = std::move(icon);
        if (auto* button = go->GetComponent<Button>()) {
            Ref<AccessoryItems> accRef(acc);
            me->connections() += button->onClick.Connect([self, accRef] {
                if (ItemGridManager* m = self.get())
                    if (AccessoryItems* a = accRef.get()) m->ButtonCallback(a);
            });
        }
        // The item the avatar wears is there already, and shows as selected.
        VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
        const bool worn = avatar && avatar->GetCurrentAccName(location) == modelName;
        SetPartActive(go, "Download", !IsAtHand(location, modelName));
        if (worn) {
            SetBackground(go, me->selectSprite);
            me->currentIcons = acc;
        }
        go->SetActive(true);
    });
}

void ItemGridManager::Clear() {
    // Raised before the items go, so requests begun for them are already outdated: a load that
    // captured 3 finds 4 and returns.
    ++_generation;
    if (GameObject* root = contentRoot.get()) {
        // A copy of the child list, because destroying a child changes the parent's own list while
        // the loop runs.
        const auto children = root->transform()->children();
        for (Transform* child : children) GameObject::DestroyImmediate(child->gameObject());
    }
}

void ItemGridManager::Show() {
    if (GameObject* root = ObjectRoot.get()) root->SetActive(true);
}

void ItemGridManager::Hide() {
    if (GameObject* root = ObjectRoot.get()) root->SetActive(false);
}

int ItemGridManager::itemCount() const {
    GameObject* root = contentRoot.get();
    return root ? root->transform()->childCount() : 0;
}

// Without a template source there is nothing to fetch from, so the click dresses at once even when
// the model is not at hand.
bool ItemGridManager::NeedsFetch(const AccessoryItems& item) {
    return VelkSDK::VelkAccessoryServices::TemplateSource() &&
           !IsAtHand(item.Location, item.ItemName);
}

void ItemGridManager::ButtonCallback(AccessoryItems* item) {
    if (!item) return;
    // A second click while the model is still on its way changes nothing.
    if (item->downloading) return;
    if (NeedsFetch(*item)) {
        FetchThenDress(item);
        return;
    }
    Dress(item);
}

void ItemGridManager::FetchThenDress(AccessoryItems* item) {
    GameObject* go = item->gameObject();
    SetPartActive(go, "Download/Failed", false);
    SetPartActive(go, "Download/Arrows", false);
    SetPartActive(go, "Download/Loading", true);
    // Set before the request, so that a callback that ran straight away would still have the last
    // word and leave it false.
    item->downloading = true;
    Ref<ItemGridManager> self(this);
    Ref<AccessoryItems> itemRef(item);
    const uint64_t generation = _generation;
    const std::string name = item->ItemName;
    VelkSDK::VelkAccessoryServices::TemplateSource()->LoadTemplate(
        name, [self, itemRef, generation, name](const VelkSDK::AccessoryTemplate& tmpl) {
            ItemGridManager* me = self.get();
            AccessoryItems* it = itemRef.get();
            if (!me || !it || generation != me->_generation) return;
            GameObject* itemObject = it->gameObject();
            // Cleared on success and failure alike, so that a failed item accepts another click
            // and can be tried again.
            it->downloading = false;
            if (!tmpl) {
                // The avatar keeps what it wears and nothing is recorded: the item says so.
                VelkDebug::LogError("Item download failed: " + name, DebugSource::App);
                SetPartActive(itemObject, "Download/Loading", false);
                SetPartActive(itemObject, "Download/Arrows", true);
                SetPartActive(itemObject, "Download/Failed", true);
                return;
            }
            // Only a loaded template gets this far. The check below avoids a second record for a
            // known name, and names with "undo" pass it as known, so they are not recorded.
            me->Dress(it);
            // Remembered as downloaded, also where the avatar's catalogue keeps no records.
            if (!IsDownloadedBefore(name)) ABData::RecordDownloaded(kDownloadedKind, name);
        });
}

void ItemGridManager::Dress(AccessoryItems* item) {
    GameObject* go = item->gameObject();
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    // Read before Execute, so the command receives the name worn before the change. Without an
    // avatar the old name is empty.
    const std::string old = avatar ? avatar->GetCurrentAccName(item->Location) : std::string();
    CommandManager::Instance()->Execute(
        std::make_unique<CommandDress>(item->Location, old, item->ItemName));
    // Sent after Execute, so listeners that ask the command manager find this command already run.
    UniEventSystem::Instance()->SendEvent(UniEventDef::Update_Redo_State);
    SetBackground(go, selectSprite);
    SetPartActive(go, "Download/Failed", false);
    SetPartActive(go, "Download/Arrows", false);
    SetPartActive(go, "Download/Loading", true);
    AccessoryItems* previous = currentIcons.get();
    // The highlight is taken only from an item of the same location. The test against the item
    // itself matters when the selected one is clicked again: without it the background set above
    // would be overwritten at once.
    if (previous && previous != item && previous->Location == item->Location)
        SetBackground(previous->gameObject(), bgSprite);
    ColorScrollManager* strip = colorStrip.get();
    if (!strip) strip = ColorScrollManager::Instance();
    // Runs for items of every location, not only hair: the colour of the strip's selected button
    // is given to the avatar again after the command. With no button selected the colour is left
    // alone.
    if (strip && avatar)
        if (Button* selected = strip->currentBtn.get())
            avatar->UpdateHairColor(ColorScrollManager::ColorOf(selected));
    // Replaced last, because the steps above still need the previous selection.
    currentIcons = item;
}

}  // namespace velk
