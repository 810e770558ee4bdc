#pragma once
// The built-in H.264 encoder (OpenH264): rate-controlled to the bit rate, key frames at the
// interval and on request, slice threads for large pictures.
#include <vector>

#include "velk/media/VideoEncoder.h"

class ISVCEncoder;

namespace velk::media {

class SoftwareVideoEncoder final : public VideoEncoder {
public:
    SoftwareVideoEncoder() = default;
    ~SoftwareVideoEncoder() override;
    SoftwareVideoEncoder(const SoftwareVideoEncoder&) = delete;
    SoftwareVideoEncoder& operator=(const SoftwareVideoEncoder&) = delete;

    MediaError Open(const VideoEncoderSettings& settings) override;
    MediaError Encode(const VideoFrame& frame, const Output& output) override;
    MediaError Flush(const Output& output) override;

private:
    ISVCEncoder* _encoder = nullptr;
    VideoEncoderSettings _settings;
    std::vector<uint8_t> _unit;
};

}  // namespace velk::media
