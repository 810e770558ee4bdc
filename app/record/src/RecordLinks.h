#pragma once
// The recording pieces' links to the upload manager and the app utilities, in one place.
#include <functional>
#include <memory>
#include <string>

#include "velk/anim/AnimationClip.h"
#include "velk/app/record/ItemData.h"
#include "velk/core/GameObject.h"

namespace velk::record_links {

using UploadResult =
    std::function<void(bool isSuccess, const std::string& filename, const std::string& ossFileKey)>;

/// Uploads a recorded file on a worker; `result` runs on the main thread.
void UploadRecording(const std::string& path, UploadResult result);
/// After the upload of a recorded GIF: when it is stored, the host is told its path (unless
/// `tellHost` is false) and the list of done GIFs takes it; when it failed, the failure is
/// logged, the GIF file is removed and neither happens, so the next request records it again.
void FinishGifUpload(bool stored, const std::string& path, const std::string& animName,
                     const std::string& md5, bool tellHost = true);
/// The step whose recording is uploaded next.
void SetCurrentData(const ItemData& item);
/// 16 upper-case hexadecimal digits of the MD5 of `text` ("" when it cannot be made).
std::string Md5Of16(const std::string& text);
/// The name of the picture behind the recording, "" when it shows a plain colour.
std::string RecordBackgroundPictureName();
/// Whether the record background shows a picture.
bool RecordBackgroundHasPicture();
/// Gives the recording's background (the child "RawImage" of `recordBackground`, on a plane of
/// the recording camera) what the preview shows behind the avatar: the open view's chosen
/// picture, else its backdrop colour (the chosen colour or the main camera's clear colour).
/// The image's colour is then the colour the recording camera clears to.
void TakePreviewBackground(GameObject* recordBackground);
/// The colour of the recording background's image; false when it has none.
bool RecordBackgroundColor(GameObject* recordBackground, glm::vec4& color);

/// A clip loading from the content bundles, for a coroutine to wait on: done once the load has
/// ended, with the clip (a copy the caller may change) or null when it could not be loaded.
struct ClipLoad {
    bool done = false;
    AnimationClipPtr clip;
    bool isDone() const { return done; }
};
std::shared_ptr<ClipLoad> StartClipLoad(const std::string& name);

}  // namespace velk::record_links
