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
class SafeFolder;
}  // namespace download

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
    /// Loads the files of the avatar folder of `avatarId` at once; same events. An entry this
    /// build wrote must match the record written with it (else DamagedCache's message); a
    /// folder without a record (placed by the host, or by an older version) loads when its
    /// files parse. Links are never followed: a link in place of the folder or a file fails.
    void LoadLocalAssets(const std::string& avatarId);
    /// Whether the cached entry of `avatarId` can be used as it is, before a download:
    /// MissingLocalAssets, DamagedCache (truncated, altered or unreadable files, no record, a
    /// link, FIFO or file where a folder or file should be) or Ok.
    AssetStatus CheckLocalAssets(const std::string& avatarId);
    /// Removes the cached entry of `avatarId`.
    AssetStatus DropLocalAssets(const std::string& avatarId);
    /// Like LoadLocalAssets, reading the two files from the folder `localPath` (the host's own
    /// folder, read as it is: no record, links followed).
    void LoadLocalAssetsFromLocalPate(const std::string& localPath);
    /// Both "attribute.json" and "shape.param" exist as regular files in the avatar root, itself
    /// a real folder (no link followed).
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
    /// How ReadFrom treats the entry's record: checked where there is one (a folder the host
    /// placed has none), or required.
    enum class Record { IfPresent, Required };
    /// Reads the two files of the cache entry `folder` into the fields, following no link.
    AssetStatus ReadFrom(const download::SafeFolder& folder, Record record);
    /// Parses the two texts into the fields; `cached`: a parse failure is a damaged entry.
    AssetStatus TakeTexts(const std::string& attrText, const std::string& shapeText, bool cached);
    void DownloadCompleteHandler();
    void DownloadFailHandler(const std::string& error);

    std::string _avatarId;
};

}  // namespace VelkSDK
