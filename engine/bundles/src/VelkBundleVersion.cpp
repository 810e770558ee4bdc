/*
 * Converts the bundle version list and the bundle manifest to and from JSON, and looks up their
 * entries by bundle name. Reading is lenient: a list that is not an array gives an empty result,
 * and entries that are not objects are skipped. Lookups scan in list order, so the first of
 * several entries with the same name wins.
 */
#include "velk/bundles/VelkBundleVersion.h"

namespace VelkSDK {
namespace {

std::string TextMember(const velk::Json& obj, const char* key) {
    const velk::Json& v = velk::json::Member(obj, key);
    return v.is_string() ? v.get<std::string>() : velk::json::Text(v);
}

// Elements that are not strings are dropped, so the result can be shorter than the JSON array.
std::vector<std::string> TextList(const velk::Json& obj, const char* key) {
    std::vector<std::string> out;
    const velk::Json& v = velk::json::Member(obj, key);
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

}  // namespace

// Version "12" of "ui" gives "ui_12.velk"; a name that is not listed comes back unchanged, without
// version or extension.
std::string VelkBundleVerions::GetFullAbName(std::string_view abName) const {
    for (const auto& info : versionInfos)
        if (info.bundleName == abName) return std::string(abName) + "_" + info.version + ".velk";
    return std::string(abName);
}

velk::Json VelkBundleVerions::ToJson() const {
    // Starts as an explicit array so that an empty list is written as [] and not as null.
    velk::Json list = velk::Json::array();
    for (const auto& v : versionInfos)
        list.push_back({{"bundleName", v.bundleName}, {"version", v.version}});
    return velk::Json{{"versionInfos", std::move(list)}};
}

VelkBundleVerions VelkBundleVerions::FromJson(const velk::Json& json) {
    VelkBundleVerions out;
    const velk::Json& list = velk::json::Member(json, "versionInfos");
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        // Filled by position: both values are strings, so swapping them would still compile.
        out.versionInfos.push_back({TextMember(e, "bundleName"), TextMember(e, "version")});
    }
    return out;
}

// The pointer refers to an element of bundleInfos, so it holds only while the manifest lives and
// its list is unchanged.
const VelkBundleInfo* VelkAbManifest::Find(std::string_view bundleName) const {
    for (const auto& info : bundleInfos)
        if (info.bundleName == bundleName) return &info;
    return nullptr;
}

velk::Json VelkAbManifest::ToJson() const {
    velk::Json list = velk::Json::array();
    for (const auto& b : bundleInfos)
        list.push_back(
            {{"bundleName", b.bundleName}, {"assets", b.assets}, {"dependencies", b.dependencies}});
    return velk::Json{{"bundleInfos", std::move(list)}};
}

VelkAbManifest VelkAbManifest::FromJson(const velk::Json& json) {
    VelkAbManifest out;
    const velk::Json& list = velk::json::Member(json, "bundleInfos");
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        // Assets and dependencies are both string lists, so their order here matters and the
        // compiler cannot check it.
        out.bundleInfos.push_back(
            {TextMember(e, "bundleName"), TextList(e, "assets"), TextList(e, "dependencies")});
    }
    return out;
}

}  // namespace VelkSDK
