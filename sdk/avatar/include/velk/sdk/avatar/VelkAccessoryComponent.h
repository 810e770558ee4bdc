#pragma once
// The accessory component: equips items by name (resolve through the catalogue, load from the
// built-in defaults or a content bundle, place a copy on the avatar, rebind it to the avatar's
// bones, run its post-process), keeps tops, dresses and trousers consistent, colours hair and
// beard, passes blend-shape weights on to the items and the body, and announces ACC_LOADED
// once the first full outfit has loaded. The avatar stays hidden until then.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk/frame/Task.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkBlendShapeComponent;

class VelkAccessoryComponent final : public VelkComponent {
public:
    /// Finds the accessory lists below the avatar's parent, points them at the avatar and
    /// hides the avatar.
    void Init() override;

    /// Equips `itemName` at the list's location. Completes before returning when nothing has
    /// to be waited for (a built-in item by name); otherwise later, on the main thread. The
    /// handle tells whether it still runs.
    velk::Coroutine ChangeAccessory(VelkAccessoryList* list, const std::string& itemName);
    velk::Coroutine ChangeAccessory(ItemLocation location, const std::string& itemName);
    velk::Coroutine ChangeAccessory(ItemLocation location, const VelkAccessoryPreview* itemPreview);
    velk::Coroutine ChangeAccessory(VelkAccessoryList* list,
                                    const VelkAccessoryPreview* itemPreview);

    VelkAccessoryList* GetAccListByLocation(ItemLocation location) const;
    /// The equipped item's name; "" when the slot is empty or its copy is gone.
    std::string GetCurrentAccName(ItemLocation location) const;
    /// The equipped copy at a location, or null.
    velk::GameObject* GetCurrentAccObject(ItemLocation location) const;

    void UpdateHairColor(const Color& color);
    /// "_Color" of the hair's first mesh; white without hair.
    Color GetHairColor() const;
    void UpdateChinColor(const Color& color);

    /// Items first, then every body mesh.
    void UpdateBlendshape();
    void UpdateAccessoryBlendshape();
    void UpdateAvatarBodyBlendshape();

    int32_t acc_loaded = 0;
    int32_t acc_loaded_min = 4;
    const Color& lastHairColor() const { return _color_hair; }
    const std::vector<velk::Ref<VelkAccessoryList>>& accLists() const { return _accList; }

private:
    static velk::Task ChangeTask(velk::Ref<VelkAccessoryComponent> self,
                                 velk::Ref<VelkAccessoryList> list, std::string itemName);
    void PlaceItem(VelkAccessoryList* list, const std::string& itemName,
                   const AccessoryTemplate& tmpl);
    std::optional<std::string> GetDefaultAccessory(ItemLocation location) const;
    void CheckLoadedOk(ItemLocation location, const VelkAccessoryPreview* preview);
    void BindItemCopy(velk::GameObject* copy);
    void DestoryOldAcc(ItemLocation location);
    void DressCheck(const VelkAccessoryPreview* preview);
    void ApplyBlendshape(velk::GameObject* copy);
    VelkBlendShapeComponent* BlendShapes() const;

    std::vector<velk::Ref<VelkAccessoryList>> _accList;
    std::array<velk::Ref<VelkAccessoryPreview>, 6> _curItems;
    velk::Ref<VelkBlendShapeComponent> _blendshapeComp;
    std::vector<velk::Ref<velk::SkinnedMeshRenderer>> _bodyMeshes;
    std::map<ItemLocation, velk::Ref<velk::GameObject>> _currAcc;
    Color _color_hair{1, 1, 1, 1};
    // Count UpdateHairColor and UpdateChinColor calls: a colour set while a hair or a beard
    // was still loading reaches it.
    uint64_t _hairColorSerial = 0;
    Color _color_chin{1, 1, 1, 1};
    uint64_t _chinColorSerial = 0;
};

}  // namespace VelkSDK
