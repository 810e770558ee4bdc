/*
 * Builds each cache entry in a staging folder, moves it to the avatar root with renames, and later
 * checks it against a JSON record of sizes and SHA-256 digests. A StagedEntry runs Begin, then
 * CreateFolder and Write, then Commit. Along the way _files gathers what the record will list, and
 * _tops the top-level names that Commit must not take from the old root. The free functions split
 * the root path into data folder and name, and reach the entry through a SafeFolder of the data
 * folder. Commit and DropEntry both move the old root into the staging area before deleting it.
 */
#include "CacheEntry.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "velk/json/Json.h"
#include "velk/sdk/assets/AvatarArchive.h"

namespace VelkSDK::download {

namespace fs = std::filesystem;

namespace {

// AvatarRoot refuses ids that start with a dot, so no root it returns can have this name.
constexpr const char* kStagingFolder = ".velk-staging";
// Staging folders older than this are what a crashed run left behind.
constexpr auto kStaleAfter = std::chrono::hours(1);

// Lowercase hex, high half of each byte first: byte 0xA7 gives "a7", and the 32-byte digest gives
// 64 characters. VerifyEntry compares the text as it is, so a change of letter case here would
// make existing records fail.
std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Twelve base-36 characters keep apart the staging names of several writes of one avatar, also
// across processes, as each process seeds its own generator.
std::string RandomSuffix() {
    static std::mt19937_64 rng(std::random_device{}());
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(digits[rng() % 36]);
    return out;
}

// Test builds can hold a cache write between two of its steps, so that a test can kill the
// process at a known point instead of guessing one by the clock: when VELK_TEST_CACHE_PAUSE
// names the point, reaching it prints "cache paused at <point>" on stderr and waits a minute.
void PausePoint([[maybe_unused]] const std::string& point) {
#if defined(VELK_TEST_HOOKS)
    const char* wanted = std::getenv("VELK_TEST_CACHE_PAUSE");
    if (!wanted || point != wanted) return;
    std::fprintf(stderr, "cache paused at %s\n", point.c_str());
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(60));
#endif
}

struct RootName {
    std::string data;  // the data folder
    std::string name;  // the root's name in it
};

// Works on the text alone and resolves no link: "/data/x/../a7" gives "/data" and "a7". With a
// slash at the end, name comes out empty.
RootName SplitRoot(const std::string& root) {
    const fs::path path = fs::path(root).lexically_normal();
    return {path.parent_path().string(), path.filename().string()};
}

// The staging area of the data folder: a real folder named kStagingFolder. Whatever else sits
// under that name (a link, a file) is removed first.
SafeFolder OpenStaging(const SafeFolder& data, std::string* error) {
    // A real folder is kept as it is, since other writes may have their staging folders in it.
    const SafeFolder::Kind kind = data.KindOf(kStagingFolder);
    if (kind != SafeFolder::Kind::Folder && kind != SafeFolder::Kind::Missing)
        data.Remove(kStagingFolder);
    if (!data.CreateFolder(kStagingFolder, error)) return SafeFolder();
    return data.OpenFolder(kStagingFolder, error);
}

// Goes by modification time: a folder changed 59 minutes ago stays, as a running write may still
// own it. A name whose time cannot be read stays too.
void RemoveStale(const SafeFolder& area) {
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : area.List()) {
        const auto when = area.ModifiedAt(name);
        if (when && now - *when > kStaleAfter) area.Remove(name);
    }
}

AssetStatus WriteFail(std::string text) {
    return AssetStatus::Fail(AssetErrorCode::WriteFailed, std::move(text));
}

}  // namespace

StagedEntry::StagedEntry(std::string root) : _root(std::move(root)) {}

StagedEntry::~StagedEntry() {
    // An empty _folderName means that Begin created no folder. After a commit the folder has
    // become the avatar root and must stay.
    if (_committed || _folderName.empty()) return;
    _folder = SafeFolder();
    _staging.Remove(_folderName);
}

// Opens the data folder, the staging area in it, and then a fresh folder in that: root "/data/a7"
// gets ".velk-staging/a7.new-" plus twelve random characters. Nothing at the avatar root changes
// before Commit.
AssetStatus StagedEntry::Begin() {
    if (_root.empty()) return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "no avatar root");
    const RootName split = SplitRoot(_root);
    _name = split.name;
    if (!IsSafePathComponent(_name)) return WriteFail("no avatar root");
    // The error code is not looked at here: if the folder could not be made, the Open below fails
    // and reports it.
    std::error_code ec;
    fs::create_directories(split.data, ec);  // the data folder itself, as configured
    std::string error;
    _data = SafeFolder::Open(split.data, &error);
    if (!_data.ok()) return WriteFail("Could not open the data folder " + error);
    _staging = OpenStaging(_data, &error);
    if (!_staging.ok()) return WriteFail("Could not create the staging folder " + error);
    RemoveStale(_staging);
    const std::string name = _name + ".new-" + RandomSuffix();
    if (!_staging.CreateFolder(name, &error)) return WriteFail("Could not create " + error);
    // Set once the folder exists but before it is opened, so that the destructor also removes it
    // when OpenFolder fails.
    _folderName = name;
    _folder = _staging.OpenFolder(name, &error);
    if (!_folder.ok()) return WriteFail("Could not open " + error);
    _folderPath = _staging.path() + "/" + name;
    return AssetStatus::Ok();
}

// Splits the checked path: "male/head.obj" is written as "head.obj" in the open folder "male", and
// "male" goes into _tops. Size and digest are taken from `data` in memory, not read back from
// disk, so the record states what was meant to be stored.
AssetStatus StagedEntry::Write(const std::string& relative, const std::string& data) {
    std::string checked;
    if (auto s = SafeEntryPath(relative, checked); !s) return s;
    if (checked.empty() || checked.back() == '/')
        return AssetStatus::Fail(AssetErrorCode::UnsafePath, "no file name to write");
    const size_t slash = checked.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? checked : checked.substr(slash + 1);
    // Name the place the file was meant for, not the staging folder.
    const std::string shown = _root + "/" + checked;
    SafeFolder parent;
    const SafeFolder* into = &_folder;
    if (slash != std::string::npos) {
        // The parent is opened, not created, so CreateFolder must have been called for it first.
        parent = _folder.OpenFolder(checked.substr(0, slash));
        if (!parent.ok())
            return WriteFail("Could not write " + shown + ": its folder does not exist");
        into = &parent;
    }
    std::string error;
    if (!into->WriteFileAtomic(leaf, data, &error)) return WriteFail("Could not write " + shown);
    // Without a slash find gives npos, and substr then returns the whole name.
    const std::string top = checked.substr(0, checked.find('/'));
    if (std::find(_tops.begin(), _tops.end(), top) == _tops.end()) _tops.push_back(top);
    PausePoint("wrote " + checked);
    // Writing the same path again replaces its item, so the record lists a path once, with its
    // last contents.
    for (auto& f : _files)
        if (f.path == checked) {
            f = File{checked, data.size(), Sha256Hex(data)};
            return AssetStatus::Ok();
        }
    _files.push_back(File{checked, data.size(), Sha256Hex(data)});
    return AssetStatus::Ok();
}

// Creates one level at a time: for "a/b" it makes "a", opens it, then makes "b" inside. Folders
// are not put in the record, only in _tops.
AssetStatus StagedEntry::CreateFolder(const std::string& relative) {
    std::string checked;
    if (auto s = SafeEntryPath(relative, checked); !s) return s;
    while (!checked.empty() && checked.back() == '/') checked.pop_back();
    // Nothing is left to create: the path meant the entry's own folder, which Begin made.
    if (checked.empty()) return AssetStatus::Ok();
    SafeFolder current;
    std::string done;
    size_t start = 0;
    // For "a/b" (size 3) start goes 0, 2, 4, and 4 ends the loop. The last part has no slash after
    // it, so its end is set to the size.
    while (start <= checked.size()) {
        size_t end = checked.find('/', start);
        if (end == std::string::npos) end = checked.size();
        const std::string part = checked.substr(start, end - start);
        const SafeFolder& in = done.empty() ? _folder : current;
        std::string error;
        if (!in.CreateFolder(part, &error))
            return WriteFail("Could not create " + _root + "/" + checked);
        done = done.empty() ? part : done + "/" + part;
        current = _folder.OpenFolder(done);
        if (!current.ok()) return WriteFail("Could not create " + _root + "/" + checked);
        start = end + 1;
    }
    // Noted even if the folder stays empty, so Commit will not bring over an old folder of the
    // same name.
    const std::string top = checked.substr(0, checked.find('/'));
    if (std::find(_tops.begin(), _tops.end(), top) == _tops.end()) _tops.push_back(top);
    return AssetStatus::Ok();
}

// The order matters: record, sync, old root aside, new folder in, leftovers carried over, old root
// deleted. Until the new folder is in place, a failure leaves the previous entry at the root or
// tries to put it back.
AssetStatus StagedEntry::Commit() {
    // Also stops a second Commit, since a successful one lets go of _folder.
    if (!_folder.ok()) return WriteFail("the entry was not begun");
    velk::Json files = velk::Json::array();
    for (const auto& f : _files)
        files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    const velk::Json record = {{"version", 1}, {"files", files}};
    if (!_folder.WriteFileAtomic(kEntryRecord, velk::json::Pretty(record)))
        return WriteFail("Could not write the cache record in " + _root);
    // Synced before the renames, so that the root name does not come to point at a folder whose
    // contents are still on their way to disk.
    _folder.Sync();
    PausePoint("wrote the record");

    // Whatever is at the root now (a previous entry, or a link or file in its place) is moved
    // aside whole: a rename moves a link itself, never what it points to.
    std::string old;
    // From this rename until the next one the root is missing, which a reader takes as no entry.
    if (_data.KindOf(_name) != SafeFolder::Kind::Missing) {
        old = _name + ".old-" + RandomSuffix();
        if (!_data.Rename(_name, _staging, old)) return WriteFail("Could not replace " + _root);
        PausePoint("moved the old entry aside");
    }
    if (!_staging.Rename(_folderName, _data, _name)) {
        if (!old.empty()) _staging.Rename(old, _data, _name);  // put the previous entry back
        return WriteFail("Could not move the new entry to " + _root);
    }
    // Set right after the rename: later steps only tidy up, and the destructor must no longer look
    // for the staging folder.
    _committed = true;
    _folder = SafeFolder();
    _data.Sync();
    PausePoint("moved the new entry in");
    if (old.empty()) return AssetStatus::Ok();
    if (_staging.KindOf(old) == SafeFolder::Kind::Folder) {
        // What the old root held beside its entry stays with the avatar: real files and
        // folders only, never a link, FIFO or device.
        SafeFolder from = _staging.OpenFolder(old);
        SafeFolder to = _data.OpenFolder(_name);
        if (from.ok() && to.ok()) {
            // Names are compared at the top level only. If the new entry holds "attribute.json"
            // and "shape.param", an old "bs0701_Male" folder is moved over whole, while the old
            // "shape.param" and the old record are left to be deleted. What is moved over is not
            // in the new record, so VerifyEntry does not check it.
            std::set<std::string> entry(_tops.begin(), _tops.end());
            entry.insert(kEntryRecord);
            for (const auto& name : from.List()) {
                const SafeFolder::Kind kind = from.KindOf(name);
                if (entry.count(name) || to.KindOf(name) != SafeFolder::Kind::Missing) continue;
                if (kind != SafeFolder::Kind::File && kind != SafeFolder::Kind::Folder) continue;
                from.Rename(name, to, name);
            }
            to.Sync();
        }
    }
    // Comes last, as the loop above still takes files out of this folder.
    _staging.Remove(old);
    return AssetStatus::Ok();
}

// A data folder that cannot be opened counts as Missing, and so does a root name that fails the
// check.
SafeFolder::Kind EntryKind(const std::string& root) {
    const RootName split = SplitRoot(root);
    if (!IsSafePathComponent(split.name)) return SafeFolder::Kind::Missing;
    SafeFolder data = SafeFolder::Open(split.data);
    if (!data.ok()) return SafeFolder::Kind::Missing;
    return data.KindOf(split.name);
}

// Failure comes back as a SafeFolder whose ok() is false, so test that before use.
SafeFolder OpenEntry(const std::string& root, std::string* error) {
    const RootName split = SplitRoot(root);
    SafeFolder data = SafeFolder::Open(split.data, error);
    if (!data.ok()) return SafeFolder();
    return data.OpenFolder(split.name, error);
}

// Works directly at the root, with no staging and no record; VerifyEntry reports a root made only
// this way as having no record.
bool CreateEntryFolders(const std::string& root, const std::vector<std::string>& folders) {
    const RootName split = SplitRoot(root);
    if (!IsSafePathComponent(split.name)) return false;
    std::error_code ec;
    fs::create_directories(split.data, ec);  // the data folder itself, as configured
    SafeFolder data = SafeFolder::Open(split.data);
    if (!data.ok() || !data.CreateFolder(split.name)) return false;
    SafeFolder entry = data.OpenFolder(split.name);
    bool ok = entry.ok();
    // After the first failure no more folders are tried; those already made stay.
    for (const auto& folder : folders) ok = ok && entry.CreateFolder(folder);
    return ok;
}

// Stops at the first mismatch, and the message names it. Files in the folder that the record does
// not list are ignored.
AssetStatus VerifyEntry(const SafeFolder& entry, const std::vector<std::string>& required) {
    auto damaged = [](std::string why) {
        return AssetStatus::Fail(AssetErrorCode::DamagedCache, std::move(why));
    };
    const SafeFolder::Kind recordKind = entry.KindOf(kEntryRecord);
    if (recordKind == SafeFolder::Kind::Missing)
        return damaged("the entry has no record of its files");
    std::string text;
    if (!entry.ReadFile(kEntryRecord, text, 1u << 20))
        return damaged(recordKind == SafeFolder::Kind::File
                           ? std::string("the record of the entry is unreadable")
                           : std::string("the record of the entry is ") +
                                 SafeFolder::Describe(recordKind));
    auto record = velk::json::Parse(text);
    if (!record || !record->is_object() || !velk::json::Member(*record, "files").is_array())
        return damaged("the record of the entry is unreadable");
    std::set<std::string> listed;
    for (const auto& f : velk::json::Member(*record, "files")) {
        const std::string path = velk::json::Text(velk::json::Member(f, "path"));
        std::string checked;
        // Write records the checked form of a path, so one that the check would change did not
        // come from there and is refused before anything is opened.
        if (!VelkSDK::SafeEntryPath(path, checked) || checked != path)
            return damaged("the record names an unsafe path");
        const SafeFolder::Kind kind = entry.KindOf(path);
        if (kind == SafeFolder::Kind::Missing) return damaged(path + " is missing");
        if (kind != SafeFolder::Kind::File)
            return damaged(path + " is " + SafeFolder::Describe(kind) + ", not a regular file");
        std::string data;
        if (!entry.ReadFile(path, data, 64u << 20)) return damaged(path + " is unreadable");
        // Compared before the digest, so a truncated file is reported with its byte count and
        // needs no hashing.
        if (static_cast<int64_t>(data.size()) != velk::json::Int(velk::json::Member(f, "size")))
            return damaged(path + " has " + std::to_string(data.size()) +
                           " bytes, the record says " +
                           velk::json::Text(velk::json::Member(f, "size")));
        if (Sha256Hex(data) != velk::json::Text(velk::json::Member(f, "sha256")))
            return damaged(path + " does not match its digest");
        listed.insert(path);
    }
    // Being on disk is not enough: a required file missing from the record has no digest to check
    // against.
    for (const auto& r : required)
        if (!listed.count(r)) return damaged(r + " is not in the record");
    return AssetStatus::Ok();
}

// A root that is already missing counts as success, so the call can be repeated.
AssetStatus DropEntry(const std::string& root) {
    const RootName split = SplitRoot(root);
    if (!IsSafePathComponent(split.name))
        return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "no avatar root");
    std::string error;
    SafeFolder data = SafeFolder::Open(split.data, &error);
    if (!data.ok()) return WriteFail("Could not remove " + root + ": " + error);
    if (data.KindOf(split.name) == SafeFolder::Kind::Missing) return AssetStatus::Ok();
    SafeFolder staging = OpenStaging(data, &error);
    // One rename takes the whole entry away from its root before the slower removal starts. If
    // that is cut short, the rest lies in the staging area, where RemoveStale in a later Begin can
    // clear it.
    const std::string aside = split.name + ".dropped-" + RandomSuffix();
    if (!staging.ok() || !data.Rename(split.name, staging, aside))
        return WriteFail("Could not remove " + root);
    staging.Remove(aside);
    return AssetStatus::Ok();
}

}  // namespace VelkSDK::download
