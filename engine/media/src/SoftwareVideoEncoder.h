#pragma once
// The built-in H.264 encoder (OpenH264 at a QP per frame from our rate control): key frames at
// the interval and on request, slice threads for large pictures.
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
    // Frame-level rate control over the encoder's constant-QP mode: a bits model per frame type
    // (bits = complexity / 2^(qp/6)), aiming each frame at its share of the bit rate with the
    // running surplus or deficit spread over a second.
    struct RateControl {
        double frameBits = 0, bitRate = 0;
        double complexity[2] = {0, 0};  // P, I
        double balance = 0;             // bits spent minus bits allowed so far
        int lastQp[2] = {0, 0};
        /// Returns the first frame's QP.
        int Start(int64_t rate, int fps, uint32_t pixels);
        int QpFor(bool intra) const;
        void Update(bool intra, int qp, double bits);
    };
    RateControl _rate;
    int _lastQp = -1;  // the QP the encoder is set to
    ISVCEncoder* _encoder = nullptr;
    VideoEncoderSettings _settings;
    std::vector<uint8_t> _unit;
};

}  // namespace velk::media
