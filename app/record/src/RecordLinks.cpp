/*
 * Thin free functions that pass recording work on to the upload manager, the app utilities, the
 * background manager and the content loader. StartClipLoad turns the loader's callback into an
 * object that a coroutine can poll.
 */
#include "RecordLinks.h"

#include "velk/app/content/ABManager.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniUtils.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"

namespace velk::record_links {

void UploadRecording(const std::string& path, UploadResult result) {
    UniOssManager::Instance().AsyncPutObject(path, std::move(result));
}

void SetCurrentData(const ItemData& item) {
    UniOssManager::Instance().CurrentData = item;
}

std::string Md5Of16(const std::string& text) {
    return UniUtils::CreateMD5_16(text);
}

// The image behind the recording is the background manager's record image.
bool RecordBackgroundHasPicture() {
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    RawImage* image = bg ? bg->recordImage.get() : nullptr;
    return image && image->texture;
}

std::string RecordBackgroundPictureName() {
    if (!RecordBackgroundHasPicture()) return {};
    // The check above has already proved that the manager exists, so Instance() is used here
    // without a null test.
    return UniBackgroundManager::Instance()->bgName.value_or("");
}

std::shared_ptr<ClipLoad> StartClipLoad(const std::string& name) {
    // The callback holds this shared object too, so it outlives a caller that stops waiting.
    auto load = std::make_shared<ClipLoad>();
    VelkSDK::RegisterClipDecoder();
    ABManager::Instance()->LoadObj<AnimationClip>(
        name, [load](std::shared_ptr<const AnimationClip> clip, ABManager::ABStatus status) {
            if (status == ABManager::ABStatus::success && clip)
                load->clip = std::make_shared<AnimationClip>(*clip);
            // Set last and on failure too, so a waiter always ends and finds the clip already in
            // place.
            load->done = true;
        });
    return load;
}

}  // namespace velk::record_links
