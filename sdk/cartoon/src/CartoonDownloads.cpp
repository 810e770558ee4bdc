#include "CartoonDownloads.h"

#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"

namespace VelkSDK::cartoon {

namespace {
VelkCartoonAvatarDownloader* As(velk::Component* c) { return dynamic_cast<VelkCartoonAvatarDownloader*>(c); }
}  // namespace

velk::Component* AttachDownloader(velk::GameObject* owner, DownloadHandlers handlers) {
    auto* d = owner->AddComponent<VelkCartoonAvatarDownloader>();
    if (handlers.success) d->OnCartoonAvatarDownloadSuccess.Add(std::move(handlers.success));
    if (handlers.fail) d->OnCartoonAvatarDownloadFail.Add(std::move(handlers.fail));
    return d;
}

void DownloadAssets(velk::Component* downloader, const std::string& zipUrl, const std::string& avatarId) {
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

}  // namespace VelkSDK::cartoon
