/*
 * Gives derived downloaders three success and failure event pairs, with a protected raiser for
 * each event. Callers subscribe to the public delegates and then start a download. The subclass
 * does the fetching and passes its result to the matching raiser.
 */
#pragma once
// The downloader family: components a caller attaches to one of its objects when it needs
// avatar or speech assets, reporting each outcome through one success or failure event.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/core/Component.h"
#include "velk/events/Delegate.h"
#include "velk/json/Json.h"
#include "velk/sdk/assets/AssetTypes.h"

namespace velk {
class AudioClip;
}

namespace VelkSDK {

using GenderAssetMap = std::map<AvatarBodyPart, VelkGenderAsset>;

// The two download methods are empty here, so calling one that the concrete subclass does not
// override does nothing and raises no event.
class VelkDownloader : public velk::Component {
public:
    // Arguments arrive in the order of the raiser: object assets, texture assets, attributes, hair
    // color.
    velk::Delegate<void(const GenderAssetMap&, const GenderAssetMap&, const velk::Json&,
                        const Color&)>
        OnAvatarDownloadSuccess;
    velk::Delegate<void(const std::string&)> OnAvatarDownloadFail;
    // The two colors are hair first, then skin. They share a type, so a handler that swaps them
    // still compiles.
    velk::Delegate<void(const velk::Json&, const std::vector<std::string>&, const Color&,
                        const Color&)>
        OnCartoonAvatarDownloadSuccess;
    velk::Delegate<void(const std::string&)> OnCartoonAvatarDownloadFail;
    velk::Delegate<void(const std::shared_ptr<velk::AudioClip>&, const std::string&)>
        OnTTSDownloadSuccess;
    velk::Delegate<void(const std::string&)> OnTTSDownloadFail;

    virtual void DownloadAvatarAssets(const std::string& zipUrl, const std::string& avatarId) {
        (void)zipUrl;
        (void)avatarId;
    }
    // VelkTTSDownloader overrides this one and forwards both URLs to its own DownloadAssets.
    virtual void DownloadTTSAssets(const std::string& audioUrl, const std::string& animUrl) {
        (void)audioUrl;
        (void)animUrl;
    }

protected:
    // Each raiser invokes its event when it has at least one subscriber.
    void AvatarDownloadSuccess(const GenderAssetMap& objs, const GenderAssetMap& texs,
                               const velk::Json& attr, const Color& hair) {
        // An outcome without a subscriber is dropped, not stored, so handlers must be attached
        // before the download ends.
        if (OnAvatarDownloadSuccess) OnAvatarDownloadSuccess.Invoke(objs, texs, attr, hair);
    }
    void AvatarDownloadFail(const std::string& error) {
        if (OnAvatarDownloadFail) OnAvatarDownloadFail.Invoke(error);
    }
    void CartoonAvatarDownloadSuccess(const velk::Json& attr, const std::vector<std::string>& shape,
                                      const Color& hair, const Color& skin) {
        if (OnCartoonAvatarDownloadSuccess)
            OnCartoonAvatarDownloadSuccess.Invoke(attr, shape, hair, skin);
    }
    void CartoonAvatarDownloadFail(const std::string& error) {
        if (OnCartoonAvatarDownloadFail) OnCartoonAvatarDownloadFail.Invoke(error);
    }
    void TTSDownloadSuccess(const std::shared_ptr<velk::AudioClip>& clip, const std::string& anim) {
        if (OnTTSDownloadSuccess) OnTTSDownloadSuccess.Invoke(clip, anim);
    }
    void TTSDownloadFail(const std::string& error) {
        if (OnTTSDownloadFail) OnTTSDownloadFail.Invoke(error);
    }
};

}  // namespace VelkSDK
