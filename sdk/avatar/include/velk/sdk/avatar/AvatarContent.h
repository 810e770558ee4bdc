#pragma once
// How the avatar SDK meets its content: its component types for templates (presets, accessory
// templates), the item-template sources (content bundles, or the built-in resources of the
// content folder), and an adapter that lets the app's catalogue resolve item names.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velk/sdk/avatar/VelkAccessory.h"

namespace VelkSDK {

/// Registers VelkCartoonAvatar, VelkAccessoryPreview, VelkAccessoryList, VelkAnimationInfo,
/// the binding post-processes and Character.Avatar with the template component registry (once;
/// safe to call again).
void RegisterAvatarComponentTypes();

/// Item templates from the content bundles: the asset of the item's key, decoded as a template.
/// Every request answers once, on the main thread, in a later frame.
class BundleAccessorySource final : public VelkAccessoryTemplateSource {
public:
    /// Registers the template decoder when no module has registered one.
    BundleAccessorySource();
    void LoadTemplate(const std::string& key,
                      std::function<void(const AccessoryTemplate&)> done) override;
    /// The decoder for "template" entries: a JSON template document whose "model" is read from
    /// the content folder. Left alone when a decoder is already registered.
    static void RegisterTemplateDecoder();
};

/// Item templates from the built-in resources ("DefaultAcc/" + key), for a content folder
/// without bundles. Answers before returning.
class BuiltinAccessorySource final : public VelkAccessoryTemplateSource {
public:
    void LoadTemplate(const std::string& key,
                      std::function<void(const AccessoryTemplate&)> done) override;
};

/// Resolves item names through any catalogue object with the content catalogue's operations
/// (IdToName with a callback, GetDefaultName, GetName, GetNameIFNULL, RecordDownloadedAcc and a
/// `currentLocation` field), found again at every call; names pass through while it is absent.
///   VelkAccessoryServices::SetCatalog(std::make_shared<CatalogAdapter<ABData>>(&ABData::Instance));
template <class C>
class CatalogAdapter final : public VelkAccessoryCatalog {
public:
    explicit CatalogAdapter(std::function<C*()> find) : _find(std::move(find)) {}
    void SetCurrentLocation(ItemLocation location) override {
        if (C* c = _find()) c->currentLocation = location;
    }
    void IdToName(int32_t id,
                  std::function<void(const std::optional<std::string>&)> done) override {
        if (C* c = _find()) {
            c->IdToName(id, std::move(done));
        } else if (done) {
            done(std::nullopt);
        }
    }
    std::string GetDefaultName(const std::string& name, ItemGender gender) override {
        C* c = _find();
        return c ? c->GetDefaultName(name, gender) : name;
    }
    std::string GetName(const std::string& name, ItemGender gender) override {
        C* c = _find();
        return c ? c->GetName(name, gender) : name;
    }
    std::optional<std::string> GetNameIFNULL(ItemLocation location, ItemGender gender) override {
        C* c = _find();
        return c ? c->GetNameIFNULL(location, gender) : std::nullopt;
    }
    void RecordDownloadedAcc(const std::string& type, const std::string& modelName) override {
        if (C* c = _find()) c->RecordDownloadedAcc(type, modelName);
    }

private:
    std::function<C*()> _find;
};

}  // namespace VelkSDK
