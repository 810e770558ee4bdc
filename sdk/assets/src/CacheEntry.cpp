/*
 * Builds a cache entry in a staging folder, swaps it into place by renaming, and can later check
 * it against recorded sizes and digests. A StagedEntry is used in order: Begin, then Write and
 * CreateFolder as needed, then Commit; if Commit does not succeed, the destructor deletes the
 * staged folder. Commit leaves a JSON record in the entry, and VerifyEntry reads that record back.
 * Replaced and dropped entries also pass through the staging area before they are deleted.
 */
#include "CacheEntry.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "DownloadUtil.h"
#include "velk/core/Core.h"
#include "velk/json/Json.h"
#include "velk/sdk/assets/AvatarArchive.h"

namespace VelkSDK::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingFolder = ".velk-staging";
// Staging folders older than this are what a crashed run left behind.
constexpr auto kStaleAfter = std::chrono::hours(1);

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high half first, so the byte 31 is written as "1f".
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string RandomSuffix() {
    static std::mt19937_64 rng(std::random_device{}());
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(digits[rng() % 36]);
    return out;
}

// The staging area: a folder of the data directory, on the same file system as the roots.
fs::path StagingArea(const fs::path& root) {
    return root.parent_path() / kStagingFolder;
}

// Flushes the folder itself, because syncing a file does not make its name or a rename durable. It
// is best effort: a folder that cannot be opened is skipped.
void SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Younger folders are left alone because another run may still be filling them.
void RemoveStale(const fs::path& area) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so one that cannot be read or removed does not end
        // the loop.
        std::error_code timeError;
        const auto when = fs::last_write_time(it->path(), timeError);
        if (!timeError && now - when > kStaleAfter) {
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
}

// Moves `from` aside into the staging area; the new path, or empty when it failed.
fs::path MoveAside(const fs::path& from, const std::string& tag) {
    // Tag "old" turns data/42 into data/.velk-staging/42.old- plus twelve random characters. The
    // rename needs the staging area to exist already.
    const fs::path aside =
        StagingArea(from) / (from.filename().string() + "." + tag + "-" + RandomSuffix());
    std::error_code ec;
    fs::rename(from, aside, ec);
    return ec ? fs::path() : aside;
}

}  // namespace

StagedEntry::StagedEntry(std::string root) : _root(std::move(root)) {}

StagedEntry::~StagedEntry() {
    // An empty _folder means that Begin created nothing.
    if (_committed || _folder.empty()) return;
    std::error_code ec;
    fs::remove_all(_folder, ec);
}

AssetStatus StagedEntry::Begin() {
    if (_root.empty()) return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "no avatar root");
    const fs::path root = fs::path(_root).lexically_normal();
    const fs::path area = StagingArea(root);
    std::error_code ec;
    fs::create_directories(area, ec);
    // Tests for the folder itself, so an area that already existed is as good as a new one.
    if (!fs::is_directory(area, ec))
        return AssetStatus::Fail(AssetErrorCode::WriteFailed, "Could not create " + area.string());
    RemoveStale(area);
    const fs::path folder = area / (root.filename().string() + ".new-" + RandomSuffix());
    fs::create_directory(folder, ec);
    if (ec)
        return AssetStatus::Fail(AssetErrorCode::WriteFailed,
                                 "Could not create " + folder.string() + ": " + ec.message());
    // Set only once the folder exists, because the destructor deletes whatever this names.
    _folder = folder.string();
    return AssetStatus::Ok();
}

AssetStatus StagedEntry::Write(const std::string& relative, const std::string& data) {
    std::string staged;
    if (auto s = WriteUnderRoot(_folder, relative, data, staged); !s) {
        // Name the place the file was meant for, not the staging folder.
        if (s.message.find(_folder) != std::string::npos)
            s.message.replace(s.message.find(_folder), _folder.size(), _root);
        return s;
    }
    // The record stores paths relative to the entry and with forward slashes, so they stay valid
    // after the folder is renamed.
    const std::string path = fs::path(staged).lexically_relative(_folder).generic_string();
    for (auto& f : _files)
        if (f.path == path) {
            // Writing a path twice replaces its line, so the record describes the last content and
            // lists each path once.
            f = File{path, data.size(), Sha256Hex(data)};
            return AssetStatus::Ok();
        }
    _files.push_back(File{path, data.size(), Sha256Hex(data)});
    return AssetStatus::Ok();
}

// Folders do not go into the record, so VerifyEntry does not notice one that is absent.
AssetStatus StagedEntry::CreateFolder(const std::string& relative) {
    std::error_code ec;
    const fs::path folder = fs::path(_folder) / relative;
    fs::create_directories(folder, ec);
    if (ec)
        return AssetStatus::Fail(AssetErrorCode::WriteFailed,
                                 "Could not create " + folder.string());
    return AssetStatus::Ok();
}

AssetStatus StagedEntry::Commit() {
    velk::Json files = velk::Json::array();
    for (const auto& f : _files)
        files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    const velk::Json record = {{"version", 1}, {"files", files}};
    const fs::path folder(_folder);
    // The record goes in after all files, so an entry that has one was written to the end.
    if (!velk::WriteFileAtomic((folder / kEntryRecord).string(), velk::json::Pretty(record)))
        return AssetStatus::Fail(AssetErrorCode::WriteFailed,
                                 "Could not write the cache record in " + _folder);
    SyncFolder(folder);

    const fs::path root = fs::path(_root).lexically_normal();
    std::error_code ec;
    fs::path old;
    // Looks at the link itself, so even a symbolic link with no target counts as present and is
    // moved aside.
    if (fs::exists(fs::symlink_status(root, ec))) {
        // A folder cannot be renamed over one that holds files, so the old entry has to make way
        // first.
        old = MoveAside(root, "old");
        if (old.empty())
            return AssetStatus::Fail(AssetErrorCode::WriteFailed, "Could not replace " + _root);
    }
    fs::rename(folder, root, ec);
    if (ec) {
        if (!old.empty()) fs::rename(old, root, ec);  // put the previous entry back
        return AssetStatus::Fail(AssetErrorCode::WriteFailed,
                                 "Could not move the new entry to " + _root);
    }
    _committed = true;
    SyncFolder(root.parent_path());
    if (!old.empty()) {
        // What the old root held beside its entry stays with the avatar.
        std::set<std::string> entry;
        // Only the top-level name matters here: "tex/a.jpg" marks "tex" as part of the new entry.
        for (const auto& f : _files) entry.insert(fs::path(f.path).begin()->string());
        entry.insert(kEntryRecord);
        for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Names of the new entry win over old ones; only what it lacks is carried over.
            if (entry.count(name) || fs::exists(root / name)) continue;
            std::error_code moveError;
            fs::rename(it->path(), root / name, moveError);
        }
        fs::remove_all(old, ec);
    }
    return AssetStatus::Ok();
}

// Reads and hashes every recorded file, so the cost grows with the size of the entry. The first
// mismatch ends the check and names its cause.
AssetStatus VerifyEntry(const std::string& root, const std::vector<std::string>& required) {
    auto damaged = [](std::string why) {
        return AssetStatus::Fail(AssetErrorCode::DamagedCache, std::move(why));
    };
    std::string text;
    if (!velk::ReadFile((fs::path(root) / kEntryRecord).string(), text, 1u << 20))
        return damaged("the entry has no record of its files");
    auto record = velk::json::Parse(text);
    if (!record || !record->is_object() || !velk::json::Member(*record, "files").is_array())
        return damaged("the record of the entry is unreadable");
    std::set<std::string> listed;
    for (const auto& f : velk::json::Member(*record, "files")) {
        const std::string path = velk::json::Text(velk::json::Member(f, "path"));
        std::string checked;
        // The path must come back unchanged, so "a//b", which normalizes to "a/b", is refused as
        // well.
        if (!VelkSDK::SafeEntryPath(path, checked) || checked != path)
            return damaged("the record names an unsafe path");
        std::string data;
        if (!velk::ReadFile((fs::path(root) / path).string(), data, 64u << 20))
            return damaged(path + " is missing");
        // Comparing sizes first spares the hash for a truncated file and gives a clearer message.
        if (static_cast<int64_t>(data.size()) != velk::json::Int(velk::json::Member(f, "size")))
            return damaged(path + " has " + std::to_string(data.size()) +
                           " bytes, the record says " +
                           velk::json::Text(velk::json::Member(f, "size")));
        if (Sha256Hex(data) != velk::json::Text(velk::json::Member(f, "sha256")))
            return damaged(path + " does not match its digest");
        listed.insert(path);
    }
    // Files the caller depends on must be listed under exactly these paths; being on disk is not
    // enough.
    for (const auto& r : required)
        if (!listed.count(r)) return damaged(r + " is not in the record");
    return AssetStatus::Ok();
}

// The rename takes the entry away in one step, so no reader finds it half deleted. If the root
// does not exist, the rename fails and so does the call.
AssetStatus DropEntry(const std::string& root) {
    const fs::path path = fs::path(root).lexically_normal();
    std::error_code ec;
    fs::create_directories(StagingArea(path), ec);
    const fs::path aside = MoveAside(path, "dropped");
    if (aside.empty())
        return AssetStatus::Fail(AssetErrorCode::WriteFailed, "Could not remove " + root);
    // The result is ignored because the root is already gone; leftovers in the staging area are
    // removed by a later Begin once they are stale.
    fs::remove_all(aside, ec);
    return AssetStatus::Ok();
}

}  // namespace VelkSDK::download
