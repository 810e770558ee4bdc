#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"

#include <exception>
#include <filesystem>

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

velk::Task VelkCartoonAvatarDownloader::DownloadTask(std::string zipUrl) {
    const std::string root = GetRootAssetPath(_avatarId);
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + _avatarId.substr(0, 80) + "\"");
        co_return;
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        DownloadFailHandler("Could not create " + root + ": " + ec.message());
        co_return;
    }

    auto request = velk::net::HttpRequest::Get(zipUrl);
    request->Send();
    co_await request->Wait();
    const std::string requestError = download::RequestErrorText(*request);
    if (!requestError.empty()) {
        DownloadFailHandler(requestError);
        co_return;
    }

    const AssetStatus status = download::GuardedUnpack(
        [&] {
            AssetStatus s = Unpack(request->text());
            request.reset();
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
    // Every JSON file is checked before anything is written, so a bad archive leaves the
    // cache as it was.
    for (const auto& file : files) {
        velk::Json check;
        if (file.role == ArchiveEntryRole::Attributes)
            if (auto s = download::ParseAttributes(file.bytes, check); !s) return s;
    }
    for (const auto& file : files) {
        std::string fullPath;
        if (auto s = WriteFile(file.relativePath, file.bytes, fullPath); !s) return s;
        if (file.role == ArchiveEntryRole::Attributes) {
            download::ParseAttributes(file.bytes, AttrJson);
            ParseColors(AttrJson);
        } else if (file.role == ArchiveEntryRole::ShapeParams) {
            ShapeParam = download::LinesOf(file.bytes);
        }
    }
    return AssetStatus::Ok();
}

AssetStatus VelkCartoonAvatarDownloader::WriteFile(const std::string& fileName,
                                                   const std::string& data, std::string& fullPath) {
    AssetStatus s = download::WriteUnderRoot(GetRootAssetPath(_avatarId), fileName, data, fullPath);
    if (!s) return s;
    VelkDebug::Log("File name: " + fileName, DebugSource::SDK);
    VelkDebug::Log("File written to path: " + fullPath, DebugSource::SDK);
    return s;
}

void VelkCartoonAvatarDownloader::ParseColors(const velk::Json& attr) {
    HairColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "hair_bgr"));
    SkinColorVal = download::ColorFromBgrArray(velk::json::Member(attr, "skin_bgr"));
}

void VelkCartoonAvatarDownloader::LoadLocalAssets(const std::string& avatarId) {
    _avatarId = avatarId;
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) {
        DownloadFailHandler("Invalid avatar id: \"" + avatarId.substr(0, 80) + "\"");
        return;
    }
    if (auto s = LoadFrom(root); !s) DownloadFailHandler(s.message);
}

void VelkCartoonAvatarDownloader::LoadLocalAssetsFromLocalPate(const std::string& localPath) {
    _avatarId.clear();
    if (auto s = LoadFrom(localPath); !s) DownloadFailHandler(s.message);
}

AssetStatus VelkCartoonAvatarDownloader::LoadFrom(const std::string& folder) {
    const std::string attrPath = folder + "/" + attrJson;
    const std::string shapePath = folder + "/" + shapeParam;
    if (!download::FileExists(attrPath) || !download::FileExists(shapePath))
        return AssetStatus::Fail(AssetErrorCode::MissingLocalAssets, kLocalMissing);
    std::string attrText, shapeText;
    if (auto s = download::ReadSmallText(attrPath, attrText); !s) return s;
    if (auto s = download::ReadSmallText(shapePath, shapeText); !s) return s;
    velk::Json attr;
    if (auto s = download::ParseAttributes(attrText, attr); !s) return s;
    AttrJson = std::move(attr);
    ShapeParam = download::LinesOf(shapeText);
    ParseColors(AttrJson);
    DownloadCompleteHandler();
    return AssetStatus::Ok();
}

void VelkCartoonAvatarDownloader::DownloadCompleteHandler() {
    CartoonAvatarDownloadSuccess(AttrJson, ShapeParam, HairColorVal, SkinColorVal);
}

void VelkCartoonAvatarDownloader::DownloadFailHandler(const std::string& error) {
    CartoonAvatarDownloadFail(error);
}

}  // namespace VelkSDK
