/*
 * Small stateless functions through which the recorders reach the upload manager, the background
 * manager and the content bundles. A finished recording goes out through UploadRecording, and
 * FinishGifUpload then either announces and lists the GIF or deletes it. TakePreviewBackground
 * must run before RecordBackgroundColor, because the first leaves its chosen colour on the
 * background's image and the second only reads it back from there.
 */
#include "RecordLinks.h"

#include <filesystem>

#include "velk/app/content/ABManager.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniUtils.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/render/Camera.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/RawImage.h"

namespace velk::record_links {

void UploadRecording(const std::string& path, UploadResult result) {
    UniOssManager::Instance().AsyncPutObject(path, std::move(result));
}

void FinishGifUpload(bool stored, const std::string& path, const std::string& animName,
                     const std::string& md5, bool tellHost) {
    if (path.empty()) return;  // nothing was saved, so nothing was uploaded
    if (!stored) {
        VelkDebug::LogError("the GIF of " + animName + " could not be uploaded: it is not kept",
                            DebugSource::App);
        // With the error code overload a failed removal does not throw; the result is ignored.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    // Without a bridge the host is simply not told, and the GIF is still listed below.
    if (tellHost)
        if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->SendGifRecording(path);
    UniAnimGifRecorderMgr::SaveToJson(path, animName, md5);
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
    // The check above has already proved that the manager exists. A picture whose name is unset
    // gives "" too.
    return UniBackgroundManager::Instance()->bgName.value_or("");
}

namespace {
// Null when the object, its "RawImage" child or the component is missing; both callers then change
// nothing.
RawImage* RecordBackgroundImage(GameObject* recordBackground) {
    if (!recordBackground) return nullptr;
    Transform* child = recordBackground->transform()->Find("RawImage");
    return child ? child->gameObject()->GetComponent<RawImage>() : nullptr;
}
}  // namespace

void TakePreviewBackground(GameObject* recordBackground) {
    RawImage* target = RecordBackgroundImage(recordBackground);
    if (!target) return;
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    // Only the open view's background is what the preview shows; the record view draws its
    // chosen picture behind the dancers itself.
    if (bg && !bg->gameObject()->activeInHierarchy()) bg = nullptr;
    RawImage* picture = bg ? bg->recordImage.get() : nullptr;
    if (picture && picture->texture) {
        target->texture = picture->texture;
        // White leaves the picture untinted and replaces any backdrop colour kept from an earlier
        // call.
        target->color = glm::vec4(1.0f);
        target->set_enabled(true);
        const Texture& tex = *picture->texture;
        // Zero sizes are skipped to avoid a division by zero. The cast makes the division
        // fractional: 1080 x 1920 gives 0.5625, where integers would give 0.
        if (tex.width() > 0 && tex.height() > 0)
            if (auto* fitter = target->gameObject()->GetComponent<AspectRatioFitter>())
                fitter->aspectRatio = static_cast<float>(tex.width()) / tex.height();
        return;
    }
    target->texture = nullptr;
    // The hidden image still carries the colour for RecordBackgroundColor. With neither an active
    // view nor a main camera, it keeps its previous colour.
    target->set_enabled(false);
    if (bg)
        target->color = bg->GetBackground().color;
    else if (Camera* main = Camera::main())
        target->color = main->backgroundColor;
}

bool RecordBackgroundColor(GameObject* recordBackground, glm::vec4& color) {
    RawImage* image = RecordBackgroundImage(recordBackground);
    if (!image) return false;
    color = image->color;
    return true;
}

std::shared_ptr<ClipLoad> StartClipLoad(const std::string& name) {
    auto load = std::make_shared<ClipLoad>();
    VelkSDK::RegisterClipDecoder();
    // The callback shares ownership of the load, so the result has a place to go even if the
    // caller has dropped its pointer.
    ABManager::Instance()->LoadObj<AnimationClip>(
        name, [load](std::shared_ptr<const AnimationClip> clip, ABManager::ABStatus status) {
            if (status == ABManager::ABStatus::success && clip)
                load->clip = std::make_shared<AnimationClip>(*clip);
            // Set last and on failure too, so a waiter always wakes and finds the clip already in
            // its final state.
            load->done = true;
        });
    return load;
}

}  // namespace velk::record_links
