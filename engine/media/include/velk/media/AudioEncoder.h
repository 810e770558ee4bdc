#pragma once
// MPEG audio files from PCM: layer III where the codec library has its encoder, else layer II
// (both play as MPEG audio). For generated sample music and tests.
#include <cstdint>
#include <span>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

struct MpegAudio {
    std::vector<uint8_t> bytes;
    bool layer3 = false;  // false: layer II
};

/// Encodes interleaved float samples (-1..1) of `channels` (1 or 2) at `sampleRate`.
Result<MpegAudio> EncodeMpegAudio(std::span<const float> interleaved, int channels, int sampleRate,
                                  int64_t bitRate = 128'000);

}  // namespace velk::media
