/*
 * Finds the template object that a worn item is copied from, starting from an item name or number.
 * The catalogue and the bundle source sit in one process-wide record filled by static setters,
 * while each list keeps its own map of built-in items by name. A lookup is a coroutine that turns
 * a number into a name, applies older default names, then tries the built-in map, the bundle
 * source and the catalogue's fallback in that order. A list's Init has to run before lookups,
 * because they test the map it builds.
 */
#include "velk/sdk/avatar/VelkAccessory.h"

#include <cctype>
#include <charconv>

#include "velk/log/Log.h"

namespace VelkSDK {

namespace {

/// Names pass through; no numbers, no fallbacks, nothing recorded.
class PassThroughCatalog final : public VelkAccessoryCatalog {
public:
    void SetCurrentLocation(ItemLocation) override {}
    // Answers before returning, so a lookup that gave a number skips its wait and goes on with the
    // digits as the name.
    void IdToName(int32_t, std::function<void(const std::optional<std::string>&)> done) override {
        if (done) done(std::nullopt);
    }
    std::string GetDefaultName(const std::string& name, ItemGender) override { return name; }
    std::string GetName(const std::string& name, ItemGender) override { return name; }
    std::optional<std::string> GetNameIFNULL(ItemLocation, ItemGender) override {
        return std::nullopt;
    }
    void RecordDownloadedAcc(const std::string&, const std::string&) override {}
};

struct Services {
    std::shared_ptr<VelkAccessoryCatalog> catalog;
    std::shared_ptr<VelkAccessoryTemplateSource> source;
    // Held by value, so Catalog() has an object to refer to even when no catalogue is set.
    PassThroughCatalog passThrough;
};
Services& Get() {
    static Services s;
    return s;
}

/// Whole-text 32-bit integer with optional surrounding blanks and sign.
std::optional<int32_t> ParseInt32(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (b == e) return std::nullopt;
    // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over: " +42 "
    // gives 42.
    if (text[b] == '+') ++b;
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, value);
    // Both tests are needed: 2147483648 sets ec because it does not fit, while "12ab" parses as 12
    // and is caught by ptr stopping before the end.
    if (ec != std::errc() || ptr != text.data() + e) return std::nullopt;
    return value;
}

velk::GameObject* BuiltIn(const std::string& name) {
    // The name becomes part of a resource path, so it is checked before it is joined to the
    // folder.
    if (!IsSafeItemName(name)) {
        velk::log::Warning("refused item name for built-in templates: " + name.substr(0, 64));
        return nullptr;
    }
    return velk::Resources::Load(std::string(kDefaultAccFolder) + name);
}

}  // namespace

void VelkAccessoryServices::SetCatalog(std::shared_ptr<VelkAccessoryCatalog> catalog) {
    Get().catalog = std::move(catalog);
}
void VelkAccessoryServices::SetTemplateSource(std::shared_ptr<VelkAccessoryTemplateSource> source) {
    Get().source = std::move(source);
}
// The reference lasts until SetCatalog or Reset drops the last owner, so a coroutine has to fetch
// it again after a wait.
VelkAccessoryCatalog& VelkAccessoryServices::Catalog() {
    auto& s = Get();
    return s.catalog ? *s.catalog : static_cast<VelkAccessoryCatalog&>(s.passThrough);
}
VelkAccessoryTemplateSource* VelkAccessoryServices::TemplateSource() {
    return Get().source.get();
}
void VelkAccessoryServices::Reset() {
    Get().catalog.reset();
    Get().source.reset();
}

bool IsSafeItemName(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and up,
    // would be negative and be refused as control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

void VelkAccessoryList::Init() {
    _accMap.Clear();
    for (const auto& ref : accList) {
        velk::GameObject* tmpl = ref.get();
        if (!tmpl) continue;
        auto* preview = tmpl->GetComponent<VelkAccessoryPreview>();
        if (!preview) continue;
        const std::string& name = preview->VelkAccessory.ItemName;
        if (_accMap.TryAdd(name, velk::Ref<VelkAccessoryPreview>(preview)))
            VelkAccessoryServices::Catalog().RecordDownloadedAcc(kSaveAcc, name);
    }
}

std::vector<std::string> VelkAccessoryList::GetAccessoryNames() const {
    std::vector<std::string> out;
    out.reserve(_accMap.size());
    for (const auto& e : _accMap) out.push_back(e.first);
    return out;
}

VelkAccessoryPreview* VelkAccessoryList::GetAccessoryPreview(const std::string& itemName) const {
    const auto* ref = _accMap.Find(itemName);
    return ref ? ref->get() : nullptr;
}

void VelkAccessoryList::Clear() {
    _accMap.Clear();
    accList.clear();
}

namespace {
// Shared by the coroutine and its callback, so a late answer still has somewhere to be written if
// the coroutine has ended. The flag is separate because an empty name is a valid answer.
struct NameAnswer {
    bool done = false;
    std::optional<std::string> name;
};
struct TemplateAnswer {
    bool done = false;
    AccessoryTemplate tmpl;
};
}  // namespace

// Parameters are taken by value because the coroutine frame must own them across its waits. The
// result goes into out, which stays as the caller made it when nothing is found.
velk::Task VelkAccessoryList::GetAccessoryObjectAsync(velk::Ref<VelkAccessoryList> list,
                                                      std::string itemName,
                                                      std::shared_ptr<AccessoryTemplate> out) {
    if (!list) co_return;
    // 1. An item number becomes a name through the catalogue (an empty answer keeps the digits).
    const std::optional<int32_t> number = ParseInt32(itemName);
    auto answer = std::make_shared<NameAnswer>();
    if (number) {
        VelkAccessoryServices::Catalog().IdToName(*number,
                                                  [answer](const std::optional<std::string>& name) {
                                                      answer->done = true;
                                                      answer->name = name;
                                                  });
    } else {
        answer->done = true;
    }
    velk::WaitUntil nameArrived{[answer] { return answer->done; }};
    if (!answer->done) co_await nameArrived;
    // The list may have been destroyed during the wait, so it is tested again before its fields
    // are read.
    if (!list) co_return;
    if (answer->name && !answer->name->empty()) itemName = *answer->name;

    auto& catalog = VelkAccessoryServices::Catalog();
    const ItemGender gender = list->genType;
    const ItemLocation location = list->location;
    // Another change may have resolved a name for another location while this one waited; the
    // name tables depend on the location, so it is set again before they are read.
    catalog.SetCurrentLocation(location);
    // 2-3. Older default names, then the built-in templates of this list.
    itemName = catalog.GetDefaultName(itemName, gender);
    // A name in the built-in map ends the lookup here, whatever the load returns; bundles are not
    // asked.
    if (list->_accMap.Contains(itemName)) {
        out->root = BuiltIn(itemName);
        co_return;
    }
    // 4. A content bundle, else the location's built-in fallback.
    itemName = catalog.GetName(itemName, gender);
    auto loaded = std::make_shared<TemplateAnswer>();
    VelkAccessoryTemplateSource* source = VelkAccessoryServices::TemplateSource();
    if (source && IsSafeItemName(itemName)) {
        source->LoadTemplate(itemName, [loaded](const AccessoryTemplate& t) {
            loaded->done = true;
            loaded->tmpl = t;
        });
    } else {
        // With no source or a refused name the request counts as answered with an empty template,
        // which leads on to the fallback.
        loaded->done = true;
    }
    velk::WaitUntil templateArrived{[loaded] { return loaded->done; }};
    if (!loaded->done) co_await templateArrived;
    if (!list) co_return;
    if (loaded->tmpl) {
        *out = loaded->tmpl;
        co_return;
    }
    const std::optional<std::string> fallback =
        VelkAccessoryServices::Catalog().GetNameIFNULL(location, gender);
    if (fallback) out->root = BuiltIn(*fallback);
}

}  // namespace VelkSDK
