/*
 * Loads wearable items by location and name, puts them on the avatar and keeps the outfit
 * consistent. A change request finds the location's list, starts a task that waits for the item's
 * template, then replaces the old item, binds the new copy to the avatar's bones and gives it the
 * current shape weights. Two tables share the state: _currAcc holds the placed object per
 * location, and _curItems holds the preview of items that were bound. Init must come first,
 * because it gathers the lists and meshes and hides the avatar until enough items have been
 * placed.
 */
#include "velk/sdk/avatar/VelkAccessoryComponent.h"

#include <exception>

#include "velk/base/Messenger.h"
#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkBindingPostProcess.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

namespace VelkSDK {

namespace {
// Does no range check, so a location that comes from a caller or a list has to pass InSlots before
// it indexes _curItems.
size_t Slot(ItemLocation location) {
    return static_cast<size_t>(location);
}
// Compares as signed int, so a negative location is rejected here instead of becoming a huge index
// in Slot. MAX itself is outside the range.
bool InSlots(ItemLocation location) {
    return static_cast<int>(location) >= 0 &&
           static_cast<int>(location) < static_cast<int>(ItemLocation::MAX);
}
}  // namespace

void VelkAccessoryComponent::Init() {
    _currAcc.clear();
    for (auto& slot : _curItems) slot.reset();
    VelkAvatar* avatar = Owner();
    if (!avatar) throw InvalidOperationError("VelkAccessoryComponent: no owner avatar");
    _accList.clear();
    velk::Transform* parent = avatar->transform()->parent();
    // The lists are searched from the avatar's parent, so they may sit beside the avatar. Without
    // a parent no list is found, and changes by location then do nothing.
    if (parent)
        for (auto* list : parent->gameObject()->GetComponentsInChildren<VelkAccessoryList>(false))
            _accList.emplace_back(list);
    // Cached once, so the blend-shape component has to be registered on the avatar before Init;
    // otherwise the shape updates below are skipped.
    _blendshapeComp = avatar->GetVelkComponent<VelkBlendShapeComponent>();
    _bodyMeshes.clear();
    for (auto* r : avatar->gameObject()->GetComponentsInChildren<velk::SkinnedMeshRenderer>(true))
        _bodyMeshes.emplace_back(r);
    for (const auto& ref : _accList) {
        VelkAccessoryList* list = ref.get();
        if (!list) continue;
        list->Init();
        list->accRoot = avatar->gameObject();
    }
    // Hidden until the first full outfit has loaded.
    avatar->gameObject()->SetActive(false);
}

VelkBlendShapeComponent* VelkAccessoryComponent::BlendShapes() const {
    return _blendshapeComp.get();
}

// The first live list of the location wins when several share it.
VelkAccessoryList* VelkAccessoryComponent::GetAccListByLocation(ItemLocation location) const {
    for (const auto& ref : _accList)
        if (VelkAccessoryList* list = ref.get(); list && list->location == location) return list;
    return nullptr;
}

std::string VelkAccessoryComponent::GetCurrentAccName(ItemLocation location) const {
    if (!InSlots(location)) return {};
    const VelkAccessoryPreview* preview = _curItems[Slot(location)].get();
    return preview ? preview->VelkAccessory.ItemName : std::string();
}

velk::GameObject* VelkAccessoryComponent::GetCurrentAccObject(ItemLocation location) const {
    auto it = _currAcc.find(location);
    return it == _currAcc.end() ? nullptr : it->second.get();
}

velk::Coroutine VelkAccessoryComponent::ChangeAccessory(VelkAccessoryList* list,
                                                        const std::string& itemName) {
    // An empty name or a location without a list gives an empty coroutine and leaves the worn item
    // alone. ChangeTask relies on this when it uses the list before its first wait.
    if (itemName.empty() || !list) return {};
    // Not owned by this component: the avatar's object is inactive while it loads, and an
    // inactive owner would stop the task. The task checks that the component still exists.
    return velk::StartCoroutine(nullptr, ChangeTask(velk::Ref<VelkAccessoryComponent>(this),
                                                    velk::Ref<VelkAccessoryList>(list), itemName));
}

velk::Coroutine VelkAccessoryComponent::ChangeAccessory(ItemLocation location,
                                                        const std::string& itemName) {
    return ChangeAccessory(GetAccListByLocation(location), itemName);
}

velk::Coroutine VelkAccessoryComponent::ChangeAccessory(ItemLocation location,
                                                        const VelkAccessoryPreview* itemPreview) {
    if (!itemPreview) return {};
    return ChangeAccessory(GetAccListByLocation(location), itemPreview->VelkAccessory.ItemName);
}

velk::Coroutine VelkAccessoryComponent::ChangeAccessory(VelkAccessoryList* list,
                                                        const VelkAccessoryPreview* itemPreview) {
    if (!itemPreview) return {};
    return ChangeAccessory(list, itemPreview->VelkAccessory.ItemName);
}

// Takes its arguments by value because the task outlives the call that started it; references to
// the caller's name or list could dangle after the wait.
velk::Task VelkAccessoryComponent::ChangeTask(velk::Ref<VelkAccessoryComponent> self,
                                              velk::Ref<VelkAccessoryList> list,
                                              std::string itemName) {
    VelkAccessoryServices::Catalog().SetCurrentLocation(list->location);
    auto tmpl = std::make_shared<AccessoryTemplate>();
    // Serials are compared rather than colours, so choosing the same colour again still counts.
    // With the serial at 4 here and one UpdateHairColor during the load, it is 5 afterwards and
    // the new hair is coloured; if it is still 4, the hair keeps its template's colour.
    const uint64_t hairAtStart = self->_hairColorSerial;
    const uint64_t chinAtStart = self->_chinColorSerial;
    co_await VelkAccessoryList::GetAccessoryObjectAsync(list, itemName, tmpl);
    // The component or the list may have been destroyed during the wait.
    if (!self || !list) co_return;
    // An empty template ends the change before PlaceItem, so the old item stays on.
    if (!*tmpl) {
        velk::log::Error("can't get:" + itemName);
        co_return;
    }
    self->PlaceItem(list.get(), itemName, *tmpl);
    // A colour chosen while this hair or beard was loading (a profile applied at once, its
    // items still on their way from the catalogue or a content bundle) belongs to this item,
    // not to the one it replaced.
    if (list->location == ItemLocation::HEAD && self->_hairColorSerial != hairAtStart)
        self->UpdateHairColor(self->_color_hair);
    if (list->location == ItemLocation::CHIN && self->_chinColorSerial != chinAtStart)
        self->UpdateChinColor(self->_color_chin);
}

void VelkAccessoryComponent::PlaceItem(VelkAccessoryList* list, const std::string& itemName,
                                       const AccessoryTemplate& tmpl) {
    const ItemLocation location = list->location;
    VelkAccessoryServices::Catalog().RecordDownloadedAcc(kSaveAcc, itemName);
    DestoryOldAcc(location);
    velk::GameObject* parent = list->accRoot.get();
    velk::GameObject* copy =
        velk::GameObject::Instantiate(tmpl.root, parent ? parent->transform() : nullptr);
    // Recorded before binding, so a copy that turns out empty or fails to bind is still found and
    // destroyed by the next change at this location.
    _currAcc[location] = copy;
    if (copy->transform()->childCount() == 0) return;  // an item that stands for "nothing here"
    try {
        // Binding throws when the avatar lacks a needed part. Catching it here keeps the error
        // inside this item's change; the copy then gets no preview slot and is not counted as
        // loaded.
        BindItemCopy(copy);
    } catch (const std::exception& e) {
        velk::log::Error(std::string("binding ") + itemName + " failed: " + e.what());
        return;
    }
    ApplyBlendshape(copy);
    auto* preview = copy->GetComponent<VelkAccessoryPreview>();
    if (InSlots(location)) _curItems[Slot(location)] = preview;
    if (!preview) velk::log::Warning("item without a preview: " + itemName);
    DressCheck(preview);
    CheckLoadedOk(location, preview);
}

void VelkAccessoryComponent::DestoryOldAcc(ItemLocation location) {
    auto it = _currAcc.find(location);
    if (it == _currAcc.end()) return;
    if (velk::GameObject* old = it->second.get()) {
        // Unbind has to run before the destruction: a dress has moved joints out of the item's
        // tree, and they would otherwise stay on the avatar.
        if (auto* post = old->GetComponent<VelkBindingPostProcess>()) post->Unbind();
        velk::GameObject::DestroyImmediate(old);
    }
    _currAcc.erase(it);
}

void VelkAccessoryComponent::BindItemCopy(velk::GameObject* copy) {
    VelkAvatar* avatar = Owner();
    if (!avatar) throw InvalidOperationError("BindItemCopy: no owner avatar");
    BindingObject::ApplySingleItem(copy, avatar->gameObject(), copy, avatar->headModel.get(),
                                   avatar->bodyModel.get());
    if (auto* post = copy->GetComponent<VelkBindingPostProcess>()) post->Bind(avatar);
}

// Updates the first skinned mesh found in the copy, not all of them.
void VelkAccessoryComponent::ApplyBlendshape(velk::GameObject* copy) {
    VelkBlendShapeComponent* bs = BlendShapes();
    if (!bs || !copy) return;
    bs->UpdateSkinMesh(copy->GetComponentInChildren<velk::SkinnedMeshRenderer>(true));
}

std::optional<std::string> VelkAccessoryComponent::GetDefaultAccessory(
    ItemLocation location) const {
    VelkAccessoryList* list = GetAccListByLocation(location);
    if (!list) return std::nullopt;
    const auto names = list->GetAccessoryNames();
    if (names.empty()) {
        velk::log::Error("no built-in item for the default of location " +
                         std::to_string(static_cast<int>(location)));
        return std::nullopt;
    }
    return names.front();
}

// Keeps torso and legs compatible. Pants placed while a dress is worn request the default top, and
// the dress stays until that top has loaded. If the top is CLOTH, its own check finds the pants in
// LEGS and requests nothing more, so the chain ends.
void VelkAccessoryComponent::DressCheck(const VelkAccessoryPreview* preview) {
    if (!preview) return;
    switch (preview->VelkAccessory.Type) {
        case ItemType::PANTS: {
            const VelkAccessoryPreview* top = _curItems[Slot(ItemLocation::TORSO)].get();
            if (top && top->VelkAccessory.Type == ItemType::DRESS)
                if (auto name = GetDefaultAccessory(ItemLocation::TORSO))
                    ChangeAccessory(ItemLocation::TORSO, *name);
            break;
        }
        case ItemType::DRESS:
            DestoryOldAcc(ItemLocation::LEGS);
            break;
        case ItemType::CLOTH:
            // Tests the placed object rather than the preview, so an empty item at LEGS counts as
            // present and is not replaced.
            if (!GetCurrentAccObject(ItemLocation::LEGS))
                if (auto name = GetDefaultAccessory(ItemLocation::LEGS))
                    ChangeAccessory(ItemLocation::LEGS, *name);
            break;
        default:
            break;
    }
}

void VelkAccessoryComponent::CheckLoadedOk(ItemLocation location,
                                           const VelkAccessoryPreview* preview) {
    // A dress leaves LEGS empty, so three placements are enough for the outfit.
    if (preview && preview->VelkAccessory.Type == ItemType::DRESS) acc_loaded_min = 3;
    // Locations after FEET do not count towards the outfit.
    if (static_cast<int>(location) > static_cast<int>(ItemLocation::FEET)) return;
    // Counts placements, not distinct locations. With a minimum of 3, the third counted placement
    // shows the avatar and broadcasts, and each later one broadcasts again.
    ++acc_loaded;
    if (acc_loaded < acc_loaded_min) return;
    VelkAvatar* avatar = Owner();
    if (avatar) {
        velk::Transform* parent = avatar->transform()->parent();
        // An inactive parent keeps the avatar hidden, but the broadcast below is still sent.
        if (parent && parent->gameObject()->activeSelf()) avatar->gameObject()->SetActive(true);
    }
    velk::Messenger::Broadcast(velk::MessengerEvents::ACC_LOADED);
}

// The colour and serial are stored even when no hair is worn, so that a ChangeTask still loading
// can apply them.
void VelkAccessoryComponent::UpdateHairColor(const Color& color) {
    _color_hair = color;
    ++_hairColorSerial;
    velk::GameObject* hair = GetCurrentAccObject(ItemLocation::HEAD);
    if (!hair) return;
    for (auto* r : hair->GetComponentsInChildren<velk::SkinnedMeshRenderer>(true))
        for (const auto& m : r->materials()) m->set_color(color);
}

// Reads the colour from the worn hair, not from the last one requested. White stands for no hair,
// no skinned mesh or no material.
Color VelkAccessoryComponent::GetHairColor() const {
    velk::GameObject* hair = GetCurrentAccObject(ItemLocation::HEAD);
    if (!hair) return kWhite;
    auto* r = hair->GetComponentInChildren<velk::SkinnedMeshRenderer>(true);
    if (!r || r->sharedMaterials().empty()) return kWhite;
    return r->material()->color();
}

void VelkAccessoryComponent::UpdateChinColor(const Color& color) {
    _color_chin = color;
    ++_chinColorSerial;
    // Goes through the preview slot, unlike hair, so a beard placed without a preview is not
    // coloured.
    const VelkAccessoryPreview* beard = _curItems[Slot(ItemLocation::CHIN)].get();
    if (!beard) return;
    for (auto* r : beard->gameObject()->GetComponentsInChildren<velk::SkinnedMeshRenderer>(true))
        for (const auto& m : r->materials()) m->set_color(color);
}

// Needed after weights change, since setting a weight on the blend-shape component does not touch
// meshes.
void VelkAccessoryComponent::UpdateBlendshape() {
    UpdateAccessoryBlendshape();
    UpdateAvatarBodyBlendshape();
}

void VelkAccessoryComponent::UpdateAccessoryBlendshape() {
    VelkBlendShapeComponent* bs = BlendShapes();
    if (!bs) return;
    for (const auto& slot : _curItems)
        if (const VelkAccessoryPreview* p = slot.get())
            bs->UpdateSkinMesh(
                p->gameObject()->GetComponentInChildren<velk::SkinnedMeshRenderer>(true));
}

void VelkAccessoryComponent::UpdateAvatarBodyBlendshape() {
    VelkBlendShapeComponent* bs = BlendShapes();
    if (!bs) return;
    // These are the meshes found at Init; items placed later are reached through _curItems
    // instead.
    for (const auto& ref : _bodyMeshes) bs->UpdateSkinMesh(ref.get());
}

}  // namespace VelkSDK
