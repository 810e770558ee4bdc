#pragma once
// The behaviour's view of the cartoon downloader. The downloader's headers and the avatar
// model's headers each declare the shared asset types their own way, so no file includes
// both: the behaviour reaches the downloader only through these functions.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "velk/core/Core.h"
#include "velk/json/Json.h"

namespace VelkSDK::cartoon {

struct DownloadHandlers {
    std::function<void(const velk::Json& attr, const std::vector<std::string>& shape,
                       const glm::vec4& hair, const glm::vec4& skin)>
        success;
    std::function<void(const std::string& error)> fail;
};

/// Attaches a new cartoon downloader to `owner` with the two handlers subscribed.
velk::Component* AttachDownloader(velk::GameObject* owner, DownloadHandlers handlers);
void DownloadAssets(velk::Component* downloader, const std::string& zipUrl,
                    const std::string& avatarId);
void LoadLocalAssets(velk::Component* downloader, const std::string& avatarId);
void LoadLocalAssetsFromPath(velk::Component* downloader, const std::string& localPath);
bool HasLocalAssets(velk::Component* downloader, const std::string& avatarId);
/// Why the cached entry of `avatarId` cannot be trusted (its files do not match the record
/// written with them, or do not parse); "" when it is sound.
std::string DamagedLocalAssets(velk::Component* downloader, const std::string& avatarId);
/// Removes the cached entry of `avatarId`.
bool DropLocalAssets(velk::Component* downloader, const std::string& avatarId);

}  // namespace VelkSDK::cartoon

namespace velk {
class Texture2D;
}

namespace VelkSDK {
class VelkAvatar;
}

namespace VelkSDK::cartoon {

/// Attaches a texture loader to `owner`; `done(avatar, texture, slot)` gets each texture with
/// its slot as the number of the TexMap value.
velk::Component* AttachTextureLoader(
    velk::GameObject* owner,
    std::function<void(VelkAvatar*, const std::shared_ptr<velk::Texture2D>&, int slot)> done);
/// Starts a texture load from a local file for `slot` (the number of a TexMap value).
void LoadTextureFile(velk::Component* loader, VelkAvatar* avatar, const std::string& path,
                     int slot);

}  // namespace VelkSDK::cartoon
