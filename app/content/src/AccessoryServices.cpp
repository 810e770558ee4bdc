/*
 * Plugs two adapters into the avatar SDK, one answering item-name questions from ABData, the other
 * fetching templates through ABManager. Name translation and download records go to static
 * functions and work without a catalogue object, while a number lookup creates one. Template
 * requests try the bundles first and pass to the optional fallback source on failure.
 */
#include "velk/app/content/AccessoryServices.h"

#include <memory>

#include "velk/app/content/ABData.h"
#include "velk/app/content/ABManager.h"
#include "velk/sdk/avatar/VelkAccessory.h"

namespace velk {
namespace {

// Name resolution over ABData. The lookups that need no table work without a catalogue
// object; a number lookup brings the catalogue up when none exists yet.
class CatalogueService final : public VelkSDK::VelkAccessoryCatalog {
public:
    void SetCurrentLocation(ItemLocation location) override {
        _location = location;
        // Kept in both places, so GetName still has a location while no catalogue object exists.
        if (ABData* d = ABData::Instance()) d->currentLocation = location;
    }
    void IdToName(int32_t id,
                  std::function<void(const std::optional<std::string>&)> done) override {
        // The kind is id / 10000: 20015 searches the glasses, while 70001 matches no kind and
        // yields an empty string, not none.
        ABData::EnsureInstance()->IdToName(id, std::move(done));
    }
    std::string GetDefaultName(const std::string& name, ItemGender gender) override {
        return ABData::GetDefaultNameFor(name, gender);
    }
    std::string GetName(const std::string& name, ItemGender gender) override {
        ABData* d = ABData::Instance();
        // The location matters only after the hair rule: "hairM0301" becomes "hairM01_03"
        // anywhere, but other names use the glasses tables for MISC and the general ones
        // elsewhere.
        return ABData::GetName(name, gender, d ? d->currentLocation : _location);
    }
    std::optional<std::string> GetNameIFNULL(ItemLocation location, ItemGender gender) override {
        return ABData::GetNameIFNULLFor(location, gender);
    }
    void RecordDownloadedAcc(const std::string& type, const std::string& modelName) override {
        ABData::RecordDownloaded(type, modelName);
    }

private:
    ItemLocation _location = ItemLocation::HEAD;
};

// Templates from the content bundles; a key no bundle holds is asked of the fallback source.
class TemplateService final : public VelkSDK::VelkAccessoryTemplateSource {
public:
    explicit TemplateService(std::shared_ptr<VelkSDK::VelkAccessoryTemplateSource> fallback)
        : _fallback(std::move(fallback)) {}
    void LoadTemplate(const std::string& key,
                      std::function<void(const VelkSDK::AccessoryTemplate&)> done) override {
        // The callback captures copies rather than this, so a pending load does not depend on this
        // service staying installed.
        ABManager::Instance()->LoadObj<bundles::TemplateAsset>(
            key,
            [key, fallback = _fallback, done = std::move(done)](
                std::shared_ptr<const bundles::TemplateAsset> asset, ABManager::ABStatus status) {
                VelkSDK::AccessoryTemplate out;
                if (status == ABManager::ABStatus::success && asset && asset->root) {
                    out.root = asset->root.get();
                    // root is a bare pointer into the asset; this shared reference keeps its owner
                    // alive.
                    out.keepAlive = asset;
                } else if (fallback) {
                    // The fallback now owes the answer; returning here keeps done from running
                    // twice.
                    fallback->LoadTemplate(key, done);
                    return;
                }
                if (done) done(out);
            });
    }

private:
    std::shared_ptr<VelkSDK::VelkAccessoryTemplateSource> _fallback;
};

}  // namespace

void InstallAccessoryServices(std::shared_ptr<VelkSDK::VelkAccessoryTemplateSource> fallback) {
    VelkSDK::VelkAccessoryServices::SetCatalog(std::make_shared<CatalogueService>());
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<TemplateService>(std::move(fallback)));
}

}  // namespace velk
