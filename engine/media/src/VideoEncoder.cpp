/*
 * Picks the video encoder: the installed factory goes first, and without one, or when it returns
 * null, the software encoder is made.
 */
#include "velk/media/VideoEncoder.h"

#include <mutex>

#include "SoftwareVideoEncoder.h"

namespace velk::media {

namespace {
std::mutex g_mutex;
VideoEncoderFactory g_factory;
}  // namespace

std::unique_ptr<VideoEncoder> CreateSoftwareVideoEncoder() {
    return std::make_unique<SoftwareVideoEncoder>();
}

void SetVideoEncoderFactory(VideoEncoderFactory factory) {
    std::lock_guard lock(g_mutex);
    g_factory = std::move(factory);
}

std::unique_ptr<VideoEncoder> CreateVideoEncoder() {
    VideoEncoderFactory factory;
    {
        // Copied so the factory runs unlocked and may call SetVideoEncoderFactory itself.
        std::lock_guard lock(g_mutex);
        factory = g_factory;
    }
    if (factory)
        if (auto e = factory()) return e;
    return CreateSoftwareVideoEncoder();
}

}  // namespace velk::media
