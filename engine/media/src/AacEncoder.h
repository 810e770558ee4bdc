#pragma once
// AAC-LC frames from interleaved float PCM (the VisualOn encoder): 1024 samples per channel in,
// one raw AAC frame out.
#include <cstdint>
#include <span>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

class AacEncoder {
public:
    static constexpr int kFrameSize = 1024;
    /// Samples the decoder puts out before the first input sample.
    static constexpr int kPriming = 1600;

    AacEncoder() = default;
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    MediaError Open(int sampleRate, int channels, int64_t bitRate);
    /// Encodes kFrameSize × channels samples (-1..1) into `out` (replacing its contents).
    MediaError Encode(std::span<const float> interleaved, std::vector<uint8_t>& out);
    /// The AudioSpecificConfig of the stream (object type, rate, channels).
    std::vector<uint8_t> DecoderConfig() const;

private:
    void* _handle = nullptr;
    void* _api = nullptr;
    int _rate = 0, _channels = 0;
    std::vector<int16_t> _pcm;
};

}  // namespace velk::media
