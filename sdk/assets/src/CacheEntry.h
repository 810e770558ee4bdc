#pragma once
// One avatar's entry in the local asset cache, written whole or not at all. The files are
// written into a staging folder beside the avatar roots, together with a record of their sizes
// and digests; Commit then moves the folder into place with renames, so a reader (or a run
// after a crash) sees either the previous entry, no entry, or the new one, never a mix of two
// generations. Verify checks an entry against its record, which is how a truncated or damaged
// file is found.
#include <string>
#include <vector>

#include "velk/sdk/assets/AssetStatus.h"

namespace VelkSDK::download {

/// Name of the record inside an entry.
constexpr const char* kEntryRecord = ".velk-entry.json";

class StagedEntry {
public:
    /// `root`: the avatar root the entry replaces (from AvatarRoot).
    explicit StagedEntry(std::string root);
    /// Removes the staging folder unless the entry was committed.
    ~StagedEntry();
    StagedEntry(const StagedEntry&) = delete;
    StagedEntry& operator=(const StagedEntry&) = delete;

    /// Creates the staging folder (and clears stale ones left by earlier runs).
    AssetStatus Begin();
    /// Writes `relative` (a checked '/'-separated path; its folder must exist in the entry).
    AssetStatus Write(const std::string& relative, const std::string& data);
    /// Creates a folder of the entry.
    AssetStatus CreateFolder(const std::string& relative);
    /// Writes the record and moves the entry into place. Files of the old root that the new
    /// entry does not hold (another kind of asset of the same avatar) are moved over.
    AssetStatus Commit();

    const std::string& folder() const { return _folder; }

private:
    struct File {
        std::string path;
        size_t size = 0;
        std::string sha256;
    };
    std::string _root;
    std::string _folder;
    std::vector<File> _files;
    bool _committed = false;
};

/// Checks the entry at `root`: its record is readable, and every file it lists is there with
/// the size and digest it lists; `required` files must be among them.
AssetStatus VerifyEntry(const std::string& root, const std::vector<std::string>& required);

/// Removes the entry at `root` (moved aside first, so no half-removed entry is ever read).
AssetStatus DropEntry(const std::string& root);

}  // namespace VelkSDK::download
