// WAV decoding on untrusted bytes: the raw input, and a well-formed header whose fields come
// from the input followed by the rest of it as chunk data, so the fuzzer reaches past the magic.
#include <cstdint>
#include <cstring>
#include <vector>

#include "velk/audio/AudioClip.h"

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::AudioDecodeLimits limits;
    (void)velk::DecodeWav(data, size, "raw", limits);
    if (size < 8) return 0;
    uint16_t format = data[0] & 1 ? 3 : 1;
    uint16_t channels = static_cast<uint16_t>(data[1] % 9);
    uint32_t rate = 8000u + 1000u * data[2];
    uint16_t bits = static_cast<uint16_t>(8 * (1 + data[3] % 4));
    uint32_t dataLen = 0;
    std::memcpy(&dataLen, data + 4, 4);
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    Put32(wav, static_cast<uint32_t>(36 + size - 8));
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(wav, 16);
    Put16(wav, format);
    Put16(wav, channels);
    Put32(wav, rate);
    Put32(wav, rate * channels * (bits / 8u));
    Put16(wav, static_cast<uint16_t>(channels * (bits / 8u)));
    Put16(wav, bits);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put32(wav, dataLen);
    wav.insert(wav.end(), data + 8, data + size);
    (void)velk::DecodeWav(wav.data(), wav.size(), "built", limits);
    return 0;
}
