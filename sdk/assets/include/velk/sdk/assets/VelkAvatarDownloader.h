#pragma once
// Realistic avatar assets: one head model per gender. The archive's "attribute.json",
// "hair_color.txt" and every ".jpg" and ".obj" are written under the avatar root; the male and
// female folders hold the meshes and textures the local mapping points to.
#include <string>

#include "velk/frame/Task.h"
#include "velk/sdk/assets/AvatarArchive.h"
#include "velk/sdk/assets/VelkDownloader.h"

namespace VelkSDK {

namespace download {
class StagedEntry;
}

class VelkAvatarDownloader : public VelkDownloader {
public:
    GenderAssetMap ObjMap;
    GenderAssetMap TexMap;
    velk::Json AttrJson;
    Color HairColorVal{0.0f};

    static constexpr const char* malePrefix = "bs0701_Male/";
    static constexpr const char* femalePrefix = "bs1701_Female/";
    static constexpr const char* headObj = "head.obj";
    static constexpr const char* teethObj = "teeth.obj";
    static constexpr const char* eyeLObj = "l_eyeBall.obj";
    static constexpr const char* eyeRObj = "r_eyeBall.obj";
    static constexpr const char* headTex = "tex_head_diff_2048_02_03.jpg";
    static constexpr const char* handTex = "tex_hand_diff_512_02_03.jpg";
    static constexpr const char* bodyTex = "tex_body_diff_1024_02_03.jpg";
    static constexpr const char* attrJson = "attribute.json";
    static constexpr const char* hairColorTxt = "hair_color.txt";

    void DownloadAvatarAssets(const std::string& zipUrl, const std::string& avatarId) override;
    void LoadLocalAssets(const std::string& avatarId);
    /// Builds the mapping (creating the folders) and answers true when the head mesh and the
    /// head, hand and body textures of both genders exist.
    bool HasLocalAssets(const std::string& avatarId);
    std::string GetRootAssetPath(const std::string& avatarId) const;

    const std::string& avatarId() const { return _avatarId; }
    AvatarArchiveLimits archiveLimits;

private:
    velk::Task DownloadTask(std::string zipUrl);
    AssetStatus Unpack(const std::string& body);
    bool ConstructLocalAssetMapping(const std::string& avatarId);
    AssetStatus WriteFile(download::StagedEntry& entry, const std::string& fileName,
                          const std::string& data);
    AssetStatus ReadHairColor(const std::string& text);

    std::string _avatarId;
};

}  // namespace VelkSDK
