#pragma once
// Cartoon avatar assets: downloads the generated archive, keeps "attribute.json" and
// "shape.param" in the avatar root (the app data directory joined with the avatar id) and
// reports the parsed values; the same folder is the local cache.
#include <string>
#include <vector>

#include "velk/frame/Task.h"
#include "velk/sdk/assets/AvatarArchive.h"
#include "velk/sdk/assets/VelkDownloader.h"

namespace VelkSDK {

namespace download {
class StagedEntry;
}

class VelkCartoonAvatarDownloader : public VelkDownloader {
public:
    velk::Json AttrJson;
    std::vector<std::string> ShapeParam;
    Color HairColorVal{0.0f};
    Color SkinColorVal{0.0f};

    static constexpr const char* attrJson = "attribute.json";
    static constexpr const char* shapeParam = "shape.param";

    /// Fetches and unpacks the archive in a frame task owned by this component; outcome through
    /// OnCartoonAvatarDownloadSuccess or OnCartoonAvatarDownloadFail.
    void DownloadAvatarAssets(const std::string& zipUrl, const std::string& avatarId) override;
    /// Loads the cached files of `avatarId` at once; same events. An entry whose files do not
    /// match the record written with them fails (DamagedCache's message).
    void LoadLocalAssets(const std::string& avatarId);
    /// What LoadLocalAssets would find, without raising an event: MissingLocalAssets,
    /// DamagedCache (truncated, altered or unreadable files) or Ok.
    AssetStatus CheckLocalAssets(const std::string& avatarId);
    /// Removes the cached entry of `avatarId`.
    AssetStatus DropLocalAssets(const std::string& avatarId);
    /// Like LoadLocalAssets, reading the two files from the folder `localPath`.
    void LoadLocalAssetsFromLocalPate(const std::string& localPath);
    /// Both "attribute.json" and "shape.param" exist in the avatar root.
    bool HasLocalAssets(const std::string& avatarId) const;
    /// The avatar root of `avatarId`; "" when the id is not one safe folder name.
    std::string GetRootAssetPath(const std::string& avatarId) const;

    const std::string& avatarId() const { return _avatarId; }
    /// Caps on the archive (tests lower them).
    AvatarArchiveLimits archiveLimits;

private:
    velk::Task DownloadTask(std::string zipUrl);
    AssetStatus Unpack(const std::string& body);
    AssetStatus WriteFile(download::StagedEntry& entry, const std::string& fileName,
                          const std::string& data);
    void ParseColors(const velk::Json& attr);
    /// Reads the two files of `folder` into the fields; `cached`: it is a cache entry, checked
    /// against its record.
    AssetStatus ReadFrom(const std::string& folder, bool cached);
    void DownloadCompleteHandler();
    void DownloadFailHandler(const std::string& error);

    std::string _avatarId;
};

}  // namespace VelkSDK
