// MPEG audio decoding on untrusted bytes: the raw input, and the input behind a frame header
// whose version, layer, bit rate, rate and channel mode come from its first bytes, so the
// fuzzer reaches the decoder past the header check.
#include <cstdint>
#include <vector>

#include "velk/audio/AudioClip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::AudioDecodeLimits limits;
    limits.maxSeconds = 10;
    (void)velk::DecodeCompressedAudio(data, size, "raw", limits);
    if (size < 2) return 0;
    // 0xFFE sync, then version and layer, bit rate and rate index, channel mode.
    const uint8_t versions[] = {0x18, 0x10, 0x00};  // MPEG-1, 2, 2.5
    const uint8_t layers[] = {0x02, 0x04, 0x06};    // III, II, I
    std::vector<uint8_t> stream = {
        0xFF, static_cast<uint8_t>(0xE0 | versions[data[0] % 3] | layers[(data[0] / 3) % 3]),
        static_cast<uint8_t>(((1 + data[1] % 14) << 4) | ((data[1] >> 4) % 3) << 2),
        static_cast<uint8_t>(data[0] & 0xC0)};
    stream.insert(stream.end(), data + 2, data + size);
    (void)velk::DecodeCompressedAudio(stream.data(), stream.size(), "framed", limits);
    return 0;
}
