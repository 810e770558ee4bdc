#pragma once
// The H.264 encoder behind MP4 recordings: frames in (I420, one per frame index), encoded access
// units out (Annex B byte stream, one per frame, with the key-frame flag). The MP4 writer takes
// the sequence and picture parameter sets out of the stream for the file's decoder
// configuration. The built-in software encoder is one implementation; an app plugs in its
// platform encoder through a factory (the C ABI wraps its callbacks in one).
//
// One encoder serves one recording: Open once, Encode frame by frame, Flush at the end. The
// calls come one at a time, on the recorder's thread; an encoder may hand out its units late (a
// hardware pipeline), but all of them before Flush returns, in frame order (no B-frames).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "velk/media/MediaResult.h"

namespace velk::media {

struct VideoEncoderSettings {
    uint32_t width = 0;  // even
    uint32_t height = 0;
    int frameRate = 30;
    int64_t bitRate = 10'000'000;
    int keyFrameInterval = 60;  // frames between key frames
    int threads = 0;            // 0: the encoder chooses
};

/// One picture in 8-bit I420 (full-size Y, half-size U and V planes).
struct VideoFrame {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0, strideU = 0, strideV = 0;
    uint32_t width = 0, height = 0;
    int64_t index = 0;      // frame number from 0: presentation time is index / frameRate
    bool keyFrame = false;  // the recorder asks for a key frame here
};

/// One encoded frame: H.264 NAL units with start codes (parameter sets may be among them).
struct EncodedVideo {
    std::span<const uint8_t> annexB;
    int64_t index = 0;
    bool keyFrame = false;
};

class VideoEncoder {
public:
    using Output = std::function<void(const EncodedVideo&)>;
    virtual ~VideoEncoder() = default;
    virtual MediaError Open(const VideoEncoderSettings& settings) = 0;
    virtual MediaError Encode(const VideoFrame& frame, const Output& output) = 0;
    virtual MediaError Flush(const Output& output) = 0;
};

using VideoEncoderFactory = std::function<std::unique_ptr<VideoEncoder>()>;

/// The built-in software H.264 encoder.
std::unique_ptr<VideoEncoder> CreateSoftwareVideoEncoder();
/// Makes every later recording of the process use `factory`'s encoders (empty: the built-in).
void SetVideoEncoderFactory(VideoEncoderFactory factory);
/// An encoder from the factory set last, else the built-in one.
std::unique_ptr<VideoEncoder> CreateVideoEncoder();

}  // namespace velk::media
