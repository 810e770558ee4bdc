#pragma once
// One avatar's entry in the local asset cache, written whole or not at all. The files are
// written into a staging folder beside the avatar roots, together with a record of their sizes
// and digests; Commit then moves the folder into place with renames, so a reader (or a run
// after a crash) sees either the previous entry, no entry, or the new one, never a mix of two
// generations. Verify checks an entry against its record, which is how a truncated or damaged
// file is found. Every step works relative to the data folder's descriptor and never follows a
// symbolic link (see SafeFolder): a link, FIFO or device where the cache expects a folder or a
// file is a damaged entry, removed itself (never what it points to) and fetched again.
#include <string>
#include <vector>

#include "SafeFolder.h"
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
    /// Writes the record and moves the entry into place. Files and folders of the old root that
    /// the new entry does not hold (another kind of asset of the same avatar) are moved over;
    /// an old root that is not a real folder (a link, a file) is removed itself.
    AssetStatus Commit();

    const std::string& folder() const { return _folderPath; }

private:
    struct File {
        std::string path;
        size_t size = 0;
        std::string sha256;
    };
    std::string _root;
    std::string _name;        // the root's name in the data folder
    std::string _folderName;  // the staging folder's name in the staging area
    std::string _folderPath;
    SafeFolder _data;
    SafeFolder _staging;
    SafeFolder _folder;
    std::vector<File> _files;
    std::vector<std::string> _tops;  // first components of what the entry holds
    bool _committed = false;
};

/// What sits at the avatar root `root`: Missing, Folder, or what else is there.
SafeFolder::Kind EntryKind(const std::string& root);

/// Opens the avatar root `root` as a folder beneath the data folder, following no link.
SafeFolder OpenEntry(const std::string& root, std::string* error = nullptr);

/// Creates the avatar root `root` and `folders` in it (one name each) where missing, following
/// no link; false when something else than a folder is in the way.
bool CreateEntryFolders(const std::string& root, const std::vector<std::string>& folders);

/// Checks the entry: its record is readable, and every file it lists is there, a regular file,
/// with the size and digest it lists; `required` files must be among them.
AssetStatus VerifyEntry(const SafeFolder& entry, const std::vector<std::string>& required);

/// Removes the entry at `root`, whatever it is (moved aside first, so no half-removed entry is
/// ever read; a link is removed itself).
AssetStatus DropEntry(const std::string& root);

}  // namespace VelkSDK::download
