#pragma once
// The content catalogue: which bundles exist (file, size, SHA-256, version, dependencies) and
// which assets they hold (key, name, type, labels, entry inside the bundle). Parsed from JSON
// that may come from a server, so every field is checked and every count and length bounded.
//
//   {"format": 1,
//    "bundles": [{"name": "tables", "file": "tables_3.velk", "size": 1234,
//                 "sha256": "<64 hex digits>", "version": "3", "dependencies": []}],
//    "assets": [{"key": "Config_Acc", "name": "Config_Acc", "type": "json",
//                "bundle": "tables", "entry": "Config_Acc.json", "labels": ["tables"]}]}
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/bundles/BundleResult.h"

namespace velk::bundles {

struct CatalogueLimits {
    size_t maxTextBytes = 8u << 20;
    size_t maxBundles = 4096;
    size_t maxAssets = 200000;
    size_t maxLabelsPerAsset = 64;
    size_t maxDependencies = 64;
    size_t maxKeyLength = 256;    // keys, names, labels, types, versions
    size_t maxEntryLength = 512;  // entry names inside bundles
    uint64_t maxBundleBytes = 1ull << 30;
};

struct BundleRecord {
    std::string name;    // logical name ("tables")
    std::string file;    // file name in the source folder / under the base URL
    uint64_t size = 0;   // exact byte count of the file
    std::string sha256;  // lower-case hex
    std::string version;
    std::vector<std::string> dependencies;  // names of bundles loaded along with this one
};

struct AssetRecord {
    std::string key;
    std::string name;    // the asset's own name (defaults to the entry's stem)
    std::string type;    // "json", "image", "raw", "model", "clip", ...
    std::string bundle;  // BundleRecord::name
    std::string entry;   // entry name inside the bundle
    std::vector<std::string> labels;
};

enum class MergeMode { Union, Intersection };

class Catalogue {
public:
    static constexpr int kFormat = 1;

    Catalogue() = default;
    /// Validates and indexes the records (same checks as Parse, without the text limits).
    static Result<Catalogue> Build(std::vector<BundleRecord> bundles,
                                   std::vector<AssetRecord> assets,
                                   const CatalogueLimits& limits = {});
    static Result<Catalogue> Parse(std::string_view text, const CatalogueLimits& limits = {});
    std::string ToJson() const;

    const std::vector<BundleRecord>& bundles() const { return _bundles; }
    const std::vector<AssetRecord>& assets() const { return _assets; }
    const BundleRecord* FindBundle(std::string_view name) const;
    const AssetRecord* FindAsset(std::string_view key) const;

    /// Assets matched by `keys`, in catalogue order: an asset matches a key when its key equals
    /// it or it carries it as a label. Union: matched by any key; Intersection: by every key.
    std::vector<const AssetRecord*> Match(const std::vector<std::string>& keys,
                                          MergeMode mode) const;

    /// `bundle` followed by its dependencies, transitively, each once (cycles are cut).
    std::vector<const BundleRecord*> WithDependencies(std::string_view bundle) const;

private:
    std::vector<BundleRecord> _bundles;
    std::vector<AssetRecord> _assets;
    std::unordered_map<std::string, size_t> _bundleIndex;
    std::unordered_map<std::string, size_t> _assetIndex;
};

/// True for names usable as a file in a folder and as a URL path segment: 1..128 characters of
/// A-Z a-z 0-9 . _ -, not starting with '.'.
bool IsSafeFileName(std::string_view name);

/// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace velk::bundles
