#include "RecordLinks.h"

#include <filesystem>

#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniUtils.h"
#include "velk/log/Log.h"
#include "velk/media/GifEncoder.h"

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
    return UniBackgroundManager::Instance()->bgName.value_or("");
}

bool EncodeGifFile(const GifFrames& frames, const std::string& path, std::string* error) {
    media::GifOptions options;
    options.width = static_cast<uint32_t>(frames.width);
    options.height = static_cast<uint32_t>(frames.height);
    options.loopCount = frames.loopCount;
    options.quality = frames.quality;
    options.transparent = frames.transparent;
    options.useKeyColor = frames.transparent;
    options.keyColor = {frames.transparentColor[0], frames.transparentColor[1],
                        frames.transparentColor[2]};
    media::GifWriter writer;
    media::MediaError e = writer.Open(path, options);
    const int delayMs = 1000 / (frames.framesPerSecond > 0 ? frames.framesPerSecond : 15);
    // Frames handed to the writer of the whole recording, on the terminal's progress line (the
    // writer holds only a few frames in flight, so this follows the encoding).
    const std::string task = "encoding " + std::filesystem::path(path).filename().string();
    const auto total = static_cast<int64_t>(frames.frames.size());
    int64_t done = 0;
    for (const auto& frame : frames.frames) {
        if (e.code != media::MediaErrorCode::None) break;
        e = writer.AddFrame(frame, delayMs);
        log::ReportProgress(task, ++done, total, log::Progress::Unit::Frames);
    }
    if (e.code == media::MediaErrorCode::None) e = writer.Finish();
    log::EndProgress(task);
    if (e.code == media::MediaErrorCode::None) return true;
    writer.Abort();
    if (error) *error = e.message;
    return false;
}

}  // namespace velk::record_links
