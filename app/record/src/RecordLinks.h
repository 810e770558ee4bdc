#pragma once
// The recording pieces' links to the upload manager and the app utilities, in one place.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk/app/record/ItemData.h"

namespace velk::record_links {

using UploadResult =
    std::function<void(bool isSuccess, const std::string& filename, const std::string& ossFileKey)>;

/// Uploads a recorded file on a worker; `result` runs on the main thread.
void UploadRecording(const std::string& path, UploadResult result);
/// The step whose recording is uploaded next.
void SetCurrentData(const ItemData& item);
/// 16 upper-case hexadecimal digits of the MD5 of `text` ("" when it cannot be made).
std::string Md5Of16(const std::string& text);
/// The name of the picture behind the recording, "" when it shows a plain colour.
std::string RecordBackgroundPictureName();
/// Whether the record background shows a picture.
bool RecordBackgroundHasPicture();

/// Frames of one GIF: RGBA rows from the top, all of width x height.
struct GifFrames {
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    int loopCount = 0;  // 0: loops for ever
    int quality = 30;
    bool transparent = false;
    uint8_t transparentColor[3] = {0, 0, 0};
    std::vector<std::vector<uint8_t>> frames;
};

/// Encodes `frames` into a GIF file at `path` (written whole or not at all); worker thread.
/// Returns false with `error` set when it cannot.
bool EncodeGifFile(const GifFrames& frames, const std::string& path, std::string* error);

}  // namespace velk::record_links
