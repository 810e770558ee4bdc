#pragma once
// Bundle version list and manifest records of the avatar SDK, with their JSON forms:
//   {"versionInfos": [{"bundleName": "tables", "version": "3"}]}
//   {"bundleInfos": [{"bundleName": "tables", "assets": ["Config_Acc"], "dependencies": []}]}
// Reading is lenient (absent members read as empty) but bounded: non-array members are ignored,
// non-text elements are skipped.
#include <string>
#include <string_view>
#include <vector>

#include "velk/json/Json.h"

namespace VelkSDK {

struct VelkBundleVersion {
    std::string bundleName;
    std::string version;
};

struct VelkBundleVerions {
    std::vector<VelkBundleVersion> versionInfos;

    /// The first entry named `abName` gives abName + "_" + version + ".velk"; otherwise `abName`.
    std::string GetFullAbName(std::string_view abName) const;

    velk::Json ToJson() const;
    static VelkBundleVerions FromJson(const velk::Json& json);
};

struct VelkBundleInfo {
    std::string bundleName;
    std::vector<std::string> assets;
    std::vector<std::string> dependencies;
};

struct VelkAbManifest {
    std::vector<VelkBundleInfo> bundleInfos;

    /// The first record named `bundleName`, or null.
    const VelkBundleInfo* Find(std::string_view bundleName) const;

    velk::Json ToJson() const;
    static VelkAbManifest FromJson(const velk::Json& json);
};

}  // namespace VelkSDK
