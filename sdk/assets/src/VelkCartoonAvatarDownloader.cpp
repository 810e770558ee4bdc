/*
 * Downloads a cartoon avatar zip into the avatar's folder, or loads one from disk, and reports its
 * attributes, shape lines, hair colour and skin colour. DownloadTask hands the response to Unpack,
 * which stages the files and fills the members; the local calls fill the same members through
 * ReadFrom. DownloadCompleteHandler sends whatever those members hold, so one of the two has to
 * succeed first. CheckLocalAssets and DropLocalAssets return a status and raise no event.
 */
#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"

#include <exception>
#include <filesystem>

#include "CacheEntry.h"
#include "DownloadUtil.h"
#include "velk/base/VelkDebug.h"
#include "velk/net/HttpRequest.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

namespace {
constexpr const char* kLocalMissing = "Local assets does not exist!";
}

std::string VelkCartoonAvatarDownloader::GetRootAssetPath(const std::string& avatarId) const {
    return download::AvatarRoot(avatarId);
}

// Tests only that both files are present. CheckLocalAssets is the call that also examines what is
// in them.
bool VelkCartoonAvatarDownloader::HasLocalAssets(const std::string& avatarId) const {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) return false;
    return download::FileExists(root + "/" + attrJson) &&
           download::FileExists(root + "/" + shapeParam);
}

void VelkCartoonAvatarDownloader::DownloadAvatarAssets(const std::string& zipUrl,
                                                       const std::string& avatarId) {
    _avatarId = avatarId;
    velk::StartCoroutine(this, DownloadTask(zipUrl));
}

// The URL is a by-value parameter so that it outlives the caller's string across the wait.
// _avatarId has to be set beforehand, as the root is worked out from it.
velk::Task VelkCartoonAvatarDownloader::DownloadTask(std::string zipUrl) {
    const std::string root = GetRootAssetPath(_avatarId);
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + _avatarId.substr(0, 80) + "\"");
        co_return;
    }
    // The folder is made before the request is sent, so a disk or permission problem is reported
    // without downloading anything.
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        DownloadFailHandler("Could not create " + root + ": " + ec.message());
        co_return;
    }

    auto request = velk::net::HttpRequest::Get(zipUrl);
    request->Send();
    co_await request->Wait();
    if (const velk::net::NetError& failure = request->netError(); failure.failed()) {
        DownloadFailHandler(download::RequestErrorText(failure));
        co_return;
    }

    const AssetStatus status = download::GuardedUnpack(
        [&] {
            // The request owns the text that Unpack reads, so it is released only once Unpack has
            // returned.
            AssetStatus s = Unpack(request->text());
            request.reset();
            return s;
        },
        [&] { DownloadCompleteHandler(); });
    if (!status) DownloadFailHandler(status.message);
}

// AttrJson, ShapeParam and the colours are assigned only after Commit succeeds, so a return before
// that keeps the values of the avatar loaded earlier.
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
        // The parsed result is thrown away; only the status matters in this pass. Shape parameters
        // get no trial parse, being merely split into lines later.
        velk::Json check;
        if (file.role == ArchiveEntryRole::Attributes)
            if (auto s = download::ParseAttributes(file.bytes, check); !s) return s;
    }
    download::StagedEntry entry(GetRootAssetPath(_avatarId));
    if (auto s = entry.Begin(); !s) return s;
    for (const auto& file : files)
        if (auto s = WriteFile(entry, file.relativePath, file.bytes); !s) return s;
    if (auto s = entry.Commit(); !s) return s;
    // The members are filled from the bytes still in memory, not read back from disk. The
    // attributes passed the same parser above, so its status is not examined again.
    for (const auto& file : files) {
        if (file.role == ArchiveEntryRole::Attributes) {
            download::ParseAttributes(file.bytes, AttrJson);
            // The colours are taken out of AttrJson, so this has to follow the parse that fills
            // it.
            ParseColors(AttrJson);
        } else if (file.role == ArchiveEntryRole::ShapeParams) {
            ShapeParam = download::LinesOf(file.bytes);
        }
    }
    return AssetStatus::Ok();
}

// Takes a path relative to the avatar root. The log shows the final location, which the file
// reaches with Commit.
AssetStatus VelkCartoonAvatarDownloader::WriteFile(download::StagedEntry& entry,
                                                   const std::string& fileName,
                                                   const std::string& data) {
    if (auto s = entry.Write(fileName, data); !s) return s;
    VelkDebug::Log("File name: " + fileName, DebugSource::SDK);
    VelkDebug::Log("File written to path: " + GetRootAssetPath(_avatarId) + "/" + fileName,
                   DebugSource::SDK);
    return AssetStatus::Ok();
}

// Sets both colours from one document, so hair and skin cannot come from two different avatars.
void VelkCartoonAvatarDownloader::ParseColors(const velk::Json& attr) {
    HairColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "hair_bgr"));
    SkinColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "skin_bgr"));
}

// Passes true to ReadFrom, so the folder must match its stored record before it is loaded. The
// outcome is reported before this returns.
void VelkCartoonAvatarDownloader::LoadLocalAssets(const std::string& avatarId) {
    _avatarId = avatarId;
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + avatarId.substr(0, 80) + "\"");
        return;
    }
    if (auto s = ReadFrom(root, true); !s) {
        DownloadFailHandler(s.message);
        return;
    }
    DownloadCompleteHandler();
}

// Loads from a folder named by the caller. No avatar id belongs to it, so _avatarId is cleared,
// and cached is false because such a folder need not carry a cache record.
void VelkCartoonAvatarDownloader::LoadLocalAssetsFromLocalPate(const std::string& localPath) {
    _avatarId.clear();
    if (auto s = ReadFrom(localPath, false); !s) {
        DownloadFailHandler(s.message);
        return;
    }
    DownloadCompleteHandler();
}

// Runs the same load as LoadLocalAssets but returns the status instead of raising an event. A
// success also replaces AttrJson, ShapeParam and the colours, because ReadFrom does.
AssetStatus VelkCartoonAvatarDownloader::CheckLocalAssets(const std::string& avatarId) {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty())
        return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "Invalid avatar id");
    return ReadFrom(root, true);
}

AssetStatus VelkCartoonAvatarDownloader::DropLocalAssets(const std::string& avatarId) {
    const std::string root = GetRootAssetPath(avatarId);
    // Without this test an id that gives no root would pass an empty path to DropEntry.
    if (root.empty())
        return AssetStatus::Fail(AssetErrorCode::InvalidAvatarId, "Invalid avatar id");
    return download::DropEntry(root);
}

// Checks presence first, then the cache record, then the content, and assigns the members only
// when all of it has passed. A failure therefore leaves the earlier avatar's data whole.
AssetStatus VelkCartoonAvatarDownloader::ReadFrom(const std::string& folder, bool cached) {
    const std::string attrPath = folder + "/" + attrJson;
    const std::string shapePath = folder + "/" + shapeParam;
    if (!download::FileExists(attrPath) || !download::FileExists(shapePath))
        return AssetStatus::Fail(AssetErrorCode::MissingLocalAssets, kLocalMissing);
    // A cache entry must match the record written with it: a truncated or damaged file is
    // found here rather than loaded as a shorter shape or a broken avatar.
    if (cached)
        if (auto s = download::VerifyEntry(folder, {attrJson, shapeParam}); !s) return s;
    std::string attrText, shapeText;
    if (auto s = download::ReadSmallText(attrPath, attrText); !s) return s;
    if (auto s = download::ReadSmallText(shapePath, shapeText); !s) return s;
    velk::Json attr;
    if (auto s = download::ParseAttributes(attrText, attr); !s) {
        // In the cache, attributes that do not parse mean a bad entry, so the code becomes
        // DamagedCache and the parser's message is kept. For a caller's own folder the parser's
        // code stays.
        if (cached) s.code = AssetErrorCode::DamagedCache;
        return s;
    }
    AttrJson = std::move(attr);
    ShapeParam = download::LinesOf(shapeText);
    ParseColors(AttrJson);
    return AssetStatus::Ok();
}

void VelkCartoonAvatarDownloader::DownloadCompleteHandler() {
    CartoonAvatarDownloadSuccess(AttrJson, ShapeParam, HairColorVal, SkinColorVal);
}

void VelkCartoonAvatarDownloader::DownloadFailHandler(const std::string& error) {
    CartoonAvatarDownloadFail(error);
}

}  // namespace VelkSDK
