/*
 * Attaches a cartoon asset downloader or a texture loader to a scene object and drives it through
 * a plain velk::Component pointer. The attach functions subscribe the caller's callbacks and
 * return the component, which the caller hands back to start loads or query the cache. The later
 * calls cast that pointer to the concrete type first, and a null or foreign component makes them
 * do nothing or answer false or empty.
 */
#include "CartoonDownloads.h"

#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"

namespace VelkSDK::cartoon {

namespace {
// dynamic_cast gives null both for a null pointer and for a component of another type, so the
// callers need a single test.
VelkCartoonAvatarDownloader* As(velk::Component* c) {
    return dynamic_cast<VelkCartoonAvatarDownloader*>(c);
}
}  // namespace

velk::Component* AttachDownloader(velk::GameObject* owner, DownloadHandlers handlers) {
    auto* d = owner->AddComponent<VelkCartoonAvatarDownloader>();
    if (handlers.success) d->OnCartoonAvatarDownloadSuccess.Add(std::move(handlers.success));
    if (handlers.fail) d->OnCartoonAvatarDownloadFail.Add(std::move(handlers.fail));
    return d;
}

void DownloadAssets(velk::Component* downloader, const std::string& zipUrl,
                    const std::string& avatarId) {
    if (auto* d = As(downloader)) d->DownloadAvatarAssets(zipUrl, avatarId);
}
void LoadLocalAssets(velk::Component* downloader, const std::string& avatarId) {
    if (auto* d = As(downloader)) d->LoadLocalAssets(avatarId);
}
void LoadLocalAssetsFromPath(velk::Component* downloader, const std::string& localPath) {
    if (auto* d = As(downloader)) d->LoadLocalAssetsFromLocalPate(localPath);
}
bool HasLocalAssets(velk::Component* downloader, const std::string& avatarId) {
    auto* d = As(downloader);
    return d && d->HasLocalAssets(avatarId);
}
std::string DamagedLocalAssets(velk::Component* downloader, const std::string& avatarId) {
    auto* d = As(downloader);
    if (!d) return {};
    AssetStatus s = d->CheckLocalAssets(avatarId);
    // Other status codes also give an empty string, so HasLocalAssets must be asked first to know
    // that an entry exists.
    return s.code == AssetErrorCode::DamagedCache ? s.message : std::string();
}
bool DropLocalAssets(velk::Component* downloader, const std::string& avatarId) {
    auto* d = As(downloader);
    return d && d->DropLocalAssets(avatarId);
}

}  // namespace VelkSDK::cartoon

#include "velk/sdk/assets/TextureLoader.h"

namespace VelkSDK::cartoon {

velk::Component* AttachTextureLoader(
    velk::GameObject* owner,
    std::function<void(VelkAvatar*, const std::shared_ptr<velk::Texture2D>&, int slot)> done) {
    auto* loader = owner->AddComponent<TextureLoader>();
    // The slot leaves as an int because the header does not declare TexMap; LoadTextureFile casts
    // it back.
    loader->OnTextureloadSuccess.Add(
        [done = std::move(done)](VelkAvatar* avatar,
                                 const std::shared_ptr<velk::Texture2D>& texture, TexMap slot) {
            if (done) done(avatar, texture, static_cast<int>(slot));
        });
    return loader;
}

void LoadTextureFile(velk::Component* loader, VelkAvatar* avatar, const std::string& path,
                     int slot) {
    if (auto* l = dynamic_cast<TextureLoader*>(loader))
        l->LoadTexture(avatar, path, static_cast<TexMap>(slot), true);
}

}  // namespace VelkSDK::cartoon
