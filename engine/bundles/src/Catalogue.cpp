/*
 * Holds the index of bundles and the assets inside them, and answers lookups on it. Text goes
 * through Parse, which checks the JSON shape and field types, and then through Build, which checks
 * the meaning and also takes records made in memory by the bundle writer. Build fills two maps
 * from name or key to a position in the record vectors, so the vectors must keep their order
 * afterwards. The queries are const and return pointers into those vectors, which the catalogue
 * still owns.
 */
#include "velk/bundles/Catalogue.h"

#include <openssl/evp.h>

#include <algorithm>
#include <unordered_set>

#include "velk/json/Json.h"

namespace velk::bundles {

const char* BundleErrorName(BundleErrorCode code) {
    switch (code) {
        case BundleErrorCode::None:
            return "None";
        case BundleErrorCode::InvalidArgument:
            return "InvalidArgument";
        case BundleErrorCode::NotConfigured:
            return "NotConfigured";
        case BundleErrorCode::UnknownKey:
            return "UnknownKey";
        case BundleErrorCode::WrongType:
            return "WrongType";
        case BundleErrorCode::BadCatalogue:
            return "BadCatalogue";
        case BundleErrorCode::BadBundle:
            return "BadBundle";
        case BundleErrorCode::SizeMismatch:
            return "SizeMismatch";
        case BundleErrorCode::HashMismatch:
            return "HashMismatch";
        case BundleErrorCode::EntryNotFound:
            return "EntryNotFound";
        case BundleErrorCode::TooLarge:
            return "TooLarge";
        case BundleErrorCode::DecodeFailed:
            return "DecodeFailed";
        case BundleErrorCode::NetworkError:
            return "NetworkError";
        case BundleErrorCode::HttpError:
            return "HttpError";
        case BundleErrorCode::IoError:
            return "IoError";
    }
    return "Unknown";
}

// Allows 1 to 128 characters from a fixed ASCII set. Without slashes, and with a leading dot
// refused, a name such as "ui_1.velk" cannot point to another folder or be "..", which matters
// because HttpSource appends it to the cache folder and to the URL.
bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Gives 64 lower-case characters for the 32-byte digest, the exact form IsHex64 demands. Each byte
// is split into its two halves: 0xAF gives index 10, 'a', then index 15, 'f'.
std::string Sha256Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

namespace {

BundleError Bad(std::string message) {
    return MakeError(BundleErrorCode::BadCatalogue, std::move(message));
}

bool IsHex64(std::string_view s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Lengths count bytes, not characters. The cast to unsigned char keeps UTF-8 text valid: where
// char is signed, a byte such as 0xC3 would be negative and count as below 0x20.
bool ValidText(std::string_view s, size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    // No control characters: keys end up in log lines and file listings.
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Stem(std::string_view entry) {
    size_t slash = entry.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return std::string(base);
}

// Reads an optional member that must be a string when present.
bool ReadText(const Json& obj, const char* key, std::string& out, bool required) {
    auto it = obj.find(key);
    // A null counts as missing, and out then keeps its old value. A present value of another type
    // fails even for an optional field.
    if (it == obj.end() || it->is_null()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool ReadTextList(const Json& obj, const char* key, std::vector<std::string>& out,
                  size_t maxCount) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    // The count is checked before any string is copied. One element of another type fails the
    // whole list.
    if (!it->is_array() || it->size() > maxCount) return false;
    for (const auto& e : *it) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

}  // namespace

// Takes the vectors by value, validates them and fills in missing asset names and types; the first
// broken rule ends it with an error, so no half-checked catalogue gets out. Most messages name the
// record by its zero-based position.
Result<Catalogue> Catalogue::Build(std::vector<BundleRecord> bundles,
                                   std::vector<AssetRecord> assets, const CatalogueLimits& limits) {
    if (bundles.size() > limits.maxBundles) return Bad("too many bundles");
    if (assets.size() > limits.maxAssets) return Bad("too many assets");
    Catalogue c;
    for (size_t i = 0; i < bundles.size(); ++i) {
        const auto& b = bundles[i];
        const std::string where = "bundle " + std::to_string(i);
        if (!ValidText(b.name, limits.maxKeyLength)) return Bad(where + ": bad name");
        if (!IsSafeFileName(b.file)) return Bad(where + ": bad file name");
        if (b.size > limits.maxBundleBytes)
            return MakeError(BundleErrorCode::TooLarge, where + ": bundle too large");
        if (!IsHex64(b.sha256)) return Bad(where + ": bad sha256");
        if (b.version.size() > limits.maxKeyLength) return Bad(where + ": bad version");
        if (b.dependencies.size() > limits.maxDependencies)
            return Bad(where + ": too many dependencies");
        if (!c._bundleIndex.emplace(b.name, i).second)
            return Bad(where + ": duplicate name " + b.name);
    }
    // Needs its own pass after the index is complete, because a bundle may depend on one listed
    // later. Cycles and self-references pass this check; WithDependencies copes with them.
    for (const auto& b : bundles)
        for (const auto& d : b.dependencies)
            if (!c._bundleIndex.count(d)) return Bad("bundle " + b.name + ": unknown dependency");
    for (size_t i = 0; i < assets.size(); ++i) {
        auto& a = assets[i];
        const std::string where = "asset " + std::to_string(i);
        if (!ValidText(a.key, limits.maxKeyLength)) return Bad(where + ": bad key");
        if (!ValidText(a.entry, limits.maxEntryLength)) return Bad(where + ": bad entry");
        if (!c._bundleIndex.count(a.bundle)) return Bad(where + ": unknown bundle");
        // An entry "ui/menu.png" without a name becomes "menu". The default is set before the
        // length check so that it is covered too.
        if (a.name.empty()) a.name = Stem(a.entry);
        if (a.name.size() > limits.maxKeyLength) return Bad(where + ": bad name");
        if (a.type.empty()) a.type = "raw";
        if (!ValidText(a.type, limits.maxKeyLength)) return Bad(where + ": bad type");
        if (a.labels.size() > limits.maxLabelsPerAsset) return Bad(where + ": too many labels");
        for (const auto& l : a.labels)
            if (!ValidText(l, limits.maxKeyLength)) return Bad(where + ": bad label");
        if (!c._assetIndex.emplace(a.key, i).second) return Bad(where + ": duplicate key " + a.key);
    }
    // The indexes hold positions, not pointers, so moving the vectors here leaves them correct.
    c._bundles = std::move(bundles);
    c._assets = std::move(assets);
    return c;
}

Result<Catalogue> Catalogue::Parse(std::string_view text, const CatalogueLimits& limits) {
    // Size comes first, so an oversized text is never handed to the JSON parser.
    if (text.size() > limits.maxTextBytes)
        return MakeError(BundleErrorCode::TooLarge, "catalogue too large");
    std::string err;
    auto parsed = json::Parse(text, &err);
    if (!parsed) return Bad("catalogue is not JSON: " + err);
    const Json& root = *parsed;
    if (!root.is_object()) return Bad("catalogue is no object");
    auto format = root.find("format");
    if (format == root.end() || !format->is_number_integer() || format->get<int64_t>() != kFormat)
        return Bad("unsupported catalogue format");
    auto jb = root.find("bundles");
    auto ja = root.find("assets");
    if (jb == root.end() || !jb->is_array()) return Bad("catalogue has no bundle list");
    if (ja == root.end() || !ja->is_array()) return Bad("catalogue has no asset list");
    // Build repeats these limits, but here they come before reserve and the copying of records.
    if (jb->size() > limits.maxBundles) return Bad("too many bundles");
    if (ja->size() > limits.maxAssets) return Bad("too many assets");

    std::vector<BundleRecord> bundles;
    bundles.reserve(jb->size());
    for (const auto& e : *jb) {
        if (!e.is_object()) return Bad("bundle record is no object");
        BundleRecord b;
        if (!ReadText(e, "name", b.name, true) || !ReadText(e, "file", b.file, true) ||
            !ReadText(e, "sha256", b.sha256, true) || !ReadText(e, "version", b.version, false) ||
            !ReadTextList(e, "dependencies", b.dependencies, limits.maxDependencies))
            return Bad("bundle record has a missing or mistyped field");
        auto size = e.find("size");
        // Unsigned only: a negative, fractional or quoted size is refused instead of being
        // converted to uint64_t.
        if (size == e.end() || !size->is_number_unsigned()) return Bad("bundle record has no size");
        b.size = size->get<uint64_t>();
        bundles.push_back(std::move(b));
    }
    std::vector<AssetRecord> assets;
    assets.reserve(ja->size());
    for (const auto& e : *ja) {
        if (!e.is_object()) return Bad("asset record is no object");
        AssetRecord a;
        if (!ReadText(e, "key", a.key, true) || !ReadText(e, "name", a.name, false) ||
            !ReadText(e, "type", a.type, false) || !ReadText(e, "bundle", a.bundle, true) ||
            !ReadText(e, "entry", a.entry, true) ||
            !ReadTextList(e, "labels", a.labels, limits.maxLabelsPerAsset))
            return Bad("asset record has a missing or mistyped field");
        assets.push_back(std::move(a));
    }
    return Build(std::move(bundles), std::move(assets), limits);
}

// Writes records in their stored order with the fields Parse reads. Names and types filled in by
// Build are written out, so they are explicit in the file.
std::string Catalogue::ToJson() const {
    Json root = Json::object();
    root["format"] = kFormat;
    Json jb = Json::array();
    for (const auto& b : _bundles) {
        Json e = Json::object();
        e["name"] = b.name;
        e["file"] = b.file;
        e["size"] = b.size;
        e["sha256"] = b.sha256;
        e["version"] = b.version;
        e["dependencies"] = b.dependencies;
        jb.push_back(std::move(e));
    }
    Json ja = Json::array();
    for (const auto& a : _assets) {
        Json e = Json::object();
        e["key"] = a.key;
        e["name"] = a.name;
        e["type"] = a.type;
        e["bundle"] = a.bundle;
        e["entry"] = a.entry;
        e["labels"] = a.labels;
        ja.push_back(std::move(e));
    }
    root["bundles"] = std::move(jb);
    root["assets"] = std::move(ja);
    return json::Pretty(root, 2);
}

// The pointer is null for an unknown name and otherwise points into _bundles, so it must not
// outlive the catalogue.
const BundleRecord* Catalogue::FindBundle(std::string_view name) const {
    auto it = _bundleIndex.find(std::string(name));
    return it == _bundleIndex.end() ? nullptr : &_bundles[it->second];
}

const AssetRecord* Catalogue::FindAsset(std::string_view key) const {
    auto it = _assetIndex.find(std::string(key));
    return it == _assetIndex.end() ? nullptr : &_assets[it->second];
}

// Scans the assets in catalogue order and lists an asset at most once. With key "hero" and labels
// "ui" and "hd", the keys {"ui", "sd"} hit in Union mode only, while {"hero", "hd"} hit in either
// mode.
std::vector<const AssetRecord*> Catalogue::Match(const std::vector<std::string>& keys,
                                                 MergeMode mode) const {
    std::vector<const AssetRecord*> out;
    // all_of is true for an empty range, so without this line the non-Union mode would return
    // every asset.
    if (keys.empty()) return out;
    for (const auto& a : _assets) {
        auto matches = [&a](const std::string& k) {
            return a.key == k || std::find(a.labels.begin(), a.labels.end(), k) != a.labels.end();
        };
        bool hit = mode == MergeMode::Union ? std::any_of(keys.begin(), keys.end(), matches)
                                            : std::all_of(keys.begin(), keys.end(), matches);
        if (hit) out.push_back(&a);
    }
    return out;
}

// Walks breadth-first and lists the bundle itself first. If a needs b and c, and c needs a, the
// result is a, b, c: the seen set drops the second a, which also ends cycles. An unknown bundle
// gives an empty list.
std::vector<const BundleRecord*> Catalogue::WithDependencies(std::string_view bundle) const {
    std::vector<const BundleRecord*> out;
    const BundleRecord* first = FindBundle(bundle);
    if (!first) return out;
    std::unordered_set<const BundleRecord*> seen{first};
    out.push_back(first);
    // out is both the result and the work queue. It grows inside the loop, so it is walked by
    // index; push_back may move its storage and would invalidate iterators.
    for (size_t i = 0; i < out.size(); ++i) {
        for (const auto& d : out[i]->dependencies) {
            const BundleRecord* dep = FindBundle(d);
            if (dep && seen.insert(dep).second) out.push_back(dep);
        }
    }
    return out;
}

}  // namespace velk::bundles
