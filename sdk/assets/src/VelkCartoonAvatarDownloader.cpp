/*
 * Downloads, loads, checks and drops cartoon avatars, whose data are an attribute file and a shape
 * parameter file. A download is unpacked into a staging folder and committed before the members
 * change. Loading goes through OpenRoot and ReadFrom, which tell a missing entry from a damaged
 * one, and ends in TakeTexts, the step shared with folders named by the host. Downloads and loads
 * finish in one of the two handlers that raise the events, while checking and dropping return a
 * status instead.
 */
#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "CacheEntry.h"
#include "DownloadUtil.h"
#include "velk/base/VelkDebug.h"
#include "velk/core/Resources.h"
#include "velk/net/HttpRequest.h"
#include "velk/net/ResumableGet.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

namespace {
constexpr const char* kLocalMissing = "Local assets does not exist!";
}

std::string VelkCartoonAvatarDownloader::GetRootAssetPath(const std::string& avatarId) const {
    return download::AvatarRoot(avatarId);
}

// A quick look at the kinds of the two files. Their content and the entry record are not examined;
// CheckLocalAssets does that.
bool VelkCartoonAvatarDownloader::HasLocalAssets(const std::string& avatarId) const {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) return false;
    const download::SafeFolder entry = download::OpenEntry(root);
    return entry.ok() && entry.KindOf(attrJson) == download::SafeFolder::Kind::File &&
           entry.KindOf(shapeParam) == download::SafeFolder::Kind::File;
}

void VelkCartoonAvatarDownloader::DownloadAvatarAssets(const std::string& zipUrl,
                                                       const std::string& avatarId) {
    // Set before the coroutine starts, because DownloadTask and the unpacking take the id from
    // here.
    _avatarId = avatarId;
    velk::StartCoroutine(this, DownloadTask(zipUrl));
}

// The address is held by value so that it lives in the coroutine frame across the wait for the
// network.
velk::Task VelkCartoonAvatarDownloader::DownloadTask(std::string zipUrl) {
    const std::string root = GetRootAssetPath(_avatarId);
    // An empty root marks an id that cannot name a cache folder, so the task ends before any
    // request is made.
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + _avatarId.substr(0, 80) + "\"");
        co_return;
    }

    // A dropped connection is resumed where it broke off (the service still has the file).
    auto got = std::make_shared<velk::net::ResumableGet>();
    co_await velk::net::FetchResumable(got, zipUrl, download::ArchiveFetchOptions());
    if (got->error.failed()) {
        DownloadFailHandler(download::RequestErrorText(got->error));
        co_return;
    }

    // Unpacking and the success event share one guard: an exception in either comes back as a
    // status and leads to the failure event. The archive bytes are released before the subscribers
    // run.
    const AssetStatus status = download::GuardedUnpack(
        [&] {
            AssetStatus s = Unpack(got->body);
            got.reset();
            return s;
        },
        [&] { DownloadCompleteHandler(); });
    if (!status) DownloadFailHandler(status.message);
}

AssetStatus VelkCartoonAvatarDownloader::Unpack(const std::string& body) {
    std::vector<AvatarArchiveFile> files;
    if (auto s = ReadAvatarArchive(body.data(), body.size(), AvatarArchiveKind::Cartoon, files,
                                   archiveLimits);
        !s)
        return s;
    // Every JSON file is checked before anything is written, and the files go to a staging
    // folder that replaces the avatar root whole: a bad archive or a crash leaves the cache as
    // it was.
    for (const auto& file : files) {
        // The parsed value is discarded; only the verdict counts in this pass. Shape parameters
        // are plain lines and are not checked here.
        velk::Json check;
        if (file.role == ArchiveEntryRole::Attributes)
            if (auto s = download::ParseAttributes(file.bytes, check); !s) return s;
    }
    download::StagedEntry entry(GetRootAssetPath(_avatarId));
    if (auto s = entry.Begin(); !s) return s;
    for (const auto& file : files)
        if (auto s = WriteFile(entry, file.relativePath, file.bytes); !s) return s;
    if (auto s = entry.Commit(); !s) return s;
    // The members change only after the commit, so a failed write keeps the values of the avatar
    // loaded before.
    for (const auto& file : files) {
        if (file.role == ArchiveEntryRole::Attributes) {
            download::ParseAttributes(file.bytes, AttrJson);
            // Must follow the parse, as both colours are taken from AttrJson.
            ParseColors(AttrJson);
        } else if (file.role == ArchiveEntryRole::ShapeParams) {
            ShapeParam = download::LinesOf(file.bytes);
        }
    }
    return AssetStatus::Ok();
}

AssetStatus VelkCartoonAvatarDownloader::WriteFile(download::StagedEntry& entry,
                                                   const std::string& fileName,
                                                   const std::string& data) {
    if (auto s = entry.Write(fileName, data); !s) return s;
    VelkDebug::Log("File name: " + fileName, DebugSource::SDK);
    // Names the place under the avatar root that the file takes at the commit, while the write
    // above goes to the staging folder.
    VelkDebug::Log("File written to path: " + GetRootAssetPath(_avatarId) + "/" + fileName,
                   DebugSource::SDK);
    return AssetStatus::Ok();
}

// The arrays start with blue: [51, 102, 204] gives r = 204 / 255 = 0.8, g = 0.4 and b = 0.2, with
// alpha 1.
void VelkCartoonAvatarDownloader::ParseColors(const velk::Json& attr) {
    HairColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "hair_bgr"));
    SkinColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "skin_bgr"));
}

namespace {

// The avatar folder of a cache entry, opened without following a link; a link, file or FIFO in
// its place is a damaged entry.
AssetStatus OpenRoot(const std::string& root, download::SafeFolder& entry) {
    using Kind = download::SafeFolder::Kind;
    // The kind is asked first so that an absent folder is reported as missing assets, and a link
    // or file in its place as damage. Opening alone would give one failure for both.
    const Kind kind = download::EntryKind(root);
    if (kind == Kind::Missing)
        return AssetStatus::Fail(AssetErrorCode::MissingLocalAssets, kLocalMissing);
    if (kind != Kind::Folder)
        return AssetStatus::Fail(AssetErrorCode::DamagedCache,
                                 "the avatar folder is " +
                                     std::string(download::SafeFolder::Describe(kind)) +
                                     ", not a folder");
    std::string error;
    entry = download::OpenEntry(root, &error);
    // The folder may still refuse to open, for instance for lack of permission or because it was
    // replaced after the look above.
    if (!entry.ok())
        return AssetStatus::Fail(AssetErrorCode::DamagedCache,
                                 "the avatar folder could not be opened: " + error);
    return AssetStatus::Ok();
}

}  // namespace

// Runs to the end within the call, so the success or failure event is raised before it returns.
void VelkCartoonAvatarDownloader::LoadLocalAssets(const std::string& avatarId) {
    _avatarId = avatarId;
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + avatarId.substr(0, 80) + "\"");
        return;
    }
    download::SafeFolder entry;
    AssetStatus s = OpenRoot(root, entry);
    // What this build wrote is checked against its record; a folder the host placed (or an
    // older version wrote) has none and is taken as it is when its files parse.
    if (s) s = ReadFrom(entry, Record::IfPresent);
    if (!s) {
        DownloadFailHandler(s.message);
        return;
    }
    DownloadCompleteHandler();
}

// Reads the two files by path, without SafeFolder and without a record check. The id is cleared
// because the data belong to no cache entry.
void VelkCartoonAvatarDownloader::LoadLocalAssetsFromLocalPate(const std::string& localPath) {
    _avatarId.clear();
    // The host names this folder, outside the cache: its files are read as the host placed
    // them, links included.
    const std::string attrPath = localPath + "/" + attrJson;
    const std::string shapePath = localPath + "/" + shapeParam;
    std::error_code ec;
    std::string attrText, shapeText;
    AssetStatus s;
    // is_regular_file follows links, so a link to a regular file passes and a FIFO does not. With
    // ec given, a failed look returns false instead of throwing and counts as missing.
    if (!std::filesystem::is_regular_file(attrPath, ec) ||
        !std::filesystem::is_regular_file(shapePath, ec))
        s = AssetStatus::Fail(AssetErrorCode::MissingLocalAssets, kLocalMissing);
    else if (!velk::ReadFile(attrPath, attrText) || !velk::ReadFile(shapePath, shapeText))
        s = AssetStatus::Fail(AssetErrorCode::ReadFailed, "Could not read " + localPath);
    else
        s = TakeTexts(attrText, shapeText, false);
    if (!s) {
        DownloadFailHandler(s.message);
        return;
    }
    DownloadCompleteHandler();
}

// Raises no event and insists on a record, unlike LoadLocalAssets. A successful check also stores
// what it read, so AttrJson, ShapeParam and the colours then belong to this avatar, while
// _avatarId stays as it was.
AssetStatus VelkCartoonAvatarDownloader::CheckLocalAssets(const std::string& avatarId) {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty())
        return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "Invalid avatar id");
    download::SafeFolder entry;
    if (auto s = OpenRoot(root, entry); !s) return s;
    return ReadFrom(entry, Record::Required);
}

AssetStatus VelkCartoonAvatarDownloader::DropLocalAssets(const std::string& avatarId) {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty())
        return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "Invalid avatar id");
    return download::DropEntry(root);
}

// Goes from cheap to costly: the kinds, then the record, then the content. Missing files are told
// apart from damaged ones by the error code, so a caller can decide between fetching and dropping.
AssetStatus VelkCartoonAvatarDownloader::ReadFrom(const download::SafeFolder& folder,
                                                  Record record) {
    using Kind = download::SafeFolder::Kind;
    const Kind attrKind = folder.KindOf(attrJson);
    const Kind shapeKind = folder.KindOf(shapeParam);
    if (attrKind == Kind::Missing || shapeKind == Kind::Missing)
        return AssetStatus::Fail(AssetErrorCode::MissingLocalAssets, kLocalMissing);
    // Attributes come first, so they are the ones named when both entries are of the wrong kind.
    for (auto [name, kind] : {std::pair{attrJson, attrKind}, std::pair{shapeParam, shapeKind}})
        if (kind != Kind::File)
            return AssetStatus::Fail(AssetErrorCode::DamagedCache,
                                     std::string(name) + " is " +
                                         download::SafeFolder::Describe(kind) +
                                         ", not a regular file");
    // A cache entry must match the record written with it: a truncated or damaged file is
    // found here rather than loaded as a shorter shape or a broken avatar.
    if (record == Record::Required || folder.KindOf(download::kEntryRecord) != Kind::Missing)
        if (auto s = download::VerifyEntry(folder, {attrJson, shapeParam}); !s) return s;
    // The kinds were checked above, but ReadFile checks again on the opened file, as an entry can
    // change in between. Each file is limited to 64 << 20 = 67108864 bytes.
    std::string attrText, shapeText, error;
    if (!folder.ReadFile(attrJson, attrText, 64u << 20, &error) ||
        !folder.ReadFile(shapeParam, shapeText, 64u << 20, &error))
        return AssetStatus::Fail(AssetErrorCode::DamagedCache, "Could not read " + error);
    return TakeTexts(attrText, shapeText, true);
}

// The cached flag only affects the error code: attributes that do not parse mean a damaged entry
// in the cache, whereas for a host folder the parser's own code is kept. The message is the same
// in both cases.
AssetStatus VelkCartoonAvatarDownloader::TakeTexts(const std::string& attrText,
                                                   const std::string& shapeText, bool cached) {
    velk::Json attr;
    if (auto s = download::ParseAttributes(attrText, attr); !s) {
        if (cached) s.code = AssetErrorCode::DamagedCache;
        return s;
    }
    // Parsing was the only step that reports failure, so the members change together and a bad
    // text leaves the old avatar in place. The colours are read from AttrJson because attr has
    // been moved from.
    AttrJson = std::move(attr);
    ShapeParam = download::LinesOf(shapeText);
    ParseColors(AttrJson);
    return AssetStatus::Ok();
}

// The members must be filled before this runs, since subscribers are handed their current values.
void VelkCartoonAvatarDownloader::DownloadCompleteHandler() {
    CartoonAvatarDownloadSuccess(AttrJson, ShapeParam, HairColorVal, SkinColorVal);
}

void VelkCartoonAvatarDownloader::DownloadFailHandler(const std::string& error) {
    CartoonAvatarDownloadFail(error);
}

}  // namespace VelkSDK
