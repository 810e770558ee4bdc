#pragma once
// Packs a folder of assets into bundles and writes the catalogue, the bundle version list and
// the manifest next to them. The pack list names the bundles and, for each asset, its key, file
// (relative to the input folder), type and labels:
//
//   {"bundles": [{"name": "tables", "version": "1", "dependencies": [],
//                 "assets": [{"key": "Config_Acc", "file": "tables/Config_Acc.json",
//                             "type": "json", "labels": ["tables"]}]}]}
//
// Output in the output folder: <name>_<version>.velk per bundle (just <name>.velk without a
// version), "catalog.json", "versions.json" (VelkBundleVerions), "manifest.json" (VelkAbManifest).
#include <string>
#include <string_view>
#include <vector>

#include "velk/bundles/BundleResult.h"
#include "velk/bundles/Catalogue.h"
#include "velk/bundles/VelkBundleVersion.h"

namespace velk::bundles {

struct PackAsset {
    std::string key;
    std::string file;  // relative to the input folder, '/'-separated
    std::string type;  // empty: by extension (.json json, .png/.jpg/.jpeg image, .gltf/.glb model,
                       // else raw)
    std::string name;  // empty: the file's stem
    std::vector<std::string> labels;
};

struct PackBundle {
    std::string name;
    std::string version;
    std::vector<std::string> dependencies;
    std::vector<PackAsset> assets;
    /// Further files stored in the bundle without a catalogue record (files the assets refer
    /// to, read by decoders through BundleLoader::ReadSiblingEntry).
    std::vector<std::string> files;
};

struct PackList {
    std::vector<PackBundle> bundles;
};

struct PackOutput {
    Catalogue catalogue;
    VelkSDK::VelkBundleVerions versions;
    VelkSDK::VelkAbManifest manifest;
};

Result<PackList> ParsePackList(std::string_view text);

/// A pack list for a generated content folder described by a folder catalogue
/// ({"version": 1, "assets": [{"key", "type", "path", "labels"}]}): one bundle `bundleName`
/// (version = the catalogue's "version") holding every listed asset, and every other file below
/// `inputDir` as a plain entry so that references between files resolve. `skip` names files
/// (relative paths) to leave out, such as the folder catalogue itself.
Result<PackList> PackListFromFolderCatalogue(std::string_view text, const std::string& inputDir,
                                             const std::string& bundleName = "content",
                                             const std::vector<std::string>& skip = {
                                                 "catalog.json"});

/// The catalogue type a file name implies.
std::string TypeForFile(std::string_view file);

/// True for a relative '/'-separated path without empty, "." or ".." parts.
bool IsSafeRelativePath(std::string_view path);

/// Reads every asset below `inputDir`, writes the bundles and the three JSON files to
/// `outputDir` (created when missing).
Result<PackOutput> PackBundles(const PackList& list, const std::string& inputDir,
                               const std::string& outputDir);

}  // namespace velk::bundles
