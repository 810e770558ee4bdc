#pragma once
// Accessory descriptions and lists: the preview component on every accessory template's root,
// the per-location lists of built-in templates in the avatar preset, and the services that
// resolve item names (the content catalogue) and load item templates (content bundles). The
// app layer installs both services; without them names pass through unchanged and nothing
// comes from bundles.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/OrderedDict.h"

namespace VelkSDK {

enum class ItemType : int {
    CLOTH = 0,
    DRESS = 1,
    PANTS = 2,
    HAIR = 3,
    SHOES = 4,
    HEELS = 5,
    CHIN = 6,
    MISC = 7
};

/// The description of one item.
struct VelkAccessoryModel {
    std::string ItemName;
    ItemType Type = ItemType::CLOTH;
    ItemLocation Location = ItemLocation::HEAD;
    ItemGender Gender = ItemGender::UNISEX;
};

/// On the root of every accessory template (and so of every equipped copy).
class VelkAccessoryPreview final : public velk::Cloneable<VelkAccessoryPreview> {
public:
    VelkAccessoryModel VelkAccessory;
};

/// What name resolution needs of the content catalogue.
class VelkAccessoryCatalog {
public:
    virtual ~VelkAccessoryCatalog() = default;
    /// The location of the accessory being resolved (set before each lookup).
    virtual void SetCurrentLocation(ItemLocation location) = 0;
    /// The model name of an item number, answered once on the main thread (possibly before
    /// returning): a name, "" or none.
    virtual void IdToName(int32_t id,
                          std::function<void(const std::optional<std::string>&)> done) = 0;
    virtual std::string GetDefaultName(const std::string& name, ItemGender gender) = 0;
    virtual std::string GetName(const std::string& name, ItemGender gender) = 0;
    /// The built-in fallback item of a location, or none.
    virtual std::optional<std::string> GetNameIFNULL(ItemLocation location, ItemGender gender) = 0;
    virtual void RecordDownloadedAcc(const std::string& type, const std::string& modelName) = 0;
};

/// A loaded item template: a detached object tree, and what keeps it alive.
struct AccessoryTemplate {
    velk::GameObject* root = nullptr;
    std::shared_ptr<const void> keepAlive;
    explicit operator bool() const { return root != nullptr; }
};

/// What item loading needs of the content bundles.
class VelkAccessoryTemplateSource {
public:
    virtual ~VelkAccessoryTemplateSource() = default;
    /// Loads the template of `key`; `done` is called once on the main thread (possibly before
    /// returning), with an empty template when there is none.
    virtual void LoadTemplate(const std::string& key,
                              std::function<void(const AccessoryTemplate&)> done) = 0;
};

class VelkAccessoryServices {
public:
    static void SetCatalog(std::shared_ptr<VelkAccessoryCatalog> catalog);
    static void SetTemplateSource(std::shared_ptr<VelkAccessoryTemplateSource> source);
    /// Never null: a pass-through catalogue when none is installed.
    static VelkAccessoryCatalog& Catalog();
    /// Null when none is installed.
    static VelkAccessoryTemplateSource* TemplateSource();
    static void Reset();
};

/// The record kind of downloaded accessories.
inline constexpr const char* kSaveAcc = "AAACC";
/// Built-in templates live under this resource folder.
inline constexpr const char* kDefaultAccFolder = "DefaultAcc/";

/// A name that can stand for one item: not empty and no path parts (it becomes a resource
/// path and a bundle key).
bool IsSafeItemName(const std::string& name);

/// One location's built-in templates, placed in the avatar preset.
class VelkAccessoryList final : public velk::Cloneable<VelkAccessoryList> {
public:
    ItemLocation location = ItemLocation::HEAD;
    ItemGender genType = ItemGender::UNISEX;
    /// Built-in templates of this location.
    std::vector<velk::Ref<velk::GameObject>> accList;
    /// Where equipped copies go (the avatar's object).
    velk::Ref<velk::GameObject> accRoot;

    /// Indexes the templates by item name (first wins) and records each as downloaded.
    void Init();
    std::vector<std::string> GetAccessoryNames() const;
    /// Resolves a name (item number, default name, built-in or bundle, fallback) and writes the
    /// template into `out`; nothing when none. Runs as a frame task step: it completes at
    /// once unless it waits for the catalogue or a bundle.
    static velk::Task GetAccessoryObjectAsync(velk::Ref<VelkAccessoryList> list,
                                              std::string itemName,
                                              std::shared_ptr<AccessoryTemplate> out);
    VelkAccessoryPreview* GetAccessoryPreview(const std::string& itemName) const;
    void Clear();

private:
    OrderedDict<velk::Ref<VelkAccessoryPreview>> _accMap;
};

}  // namespace VelkSDK
