/*
 * Drives the VisualOn AAC library through its table of function pointers. Open fills the table,
 * creates a codec instance and hands it the stream parameters; Encode then turns one block of
 * floats into 16-bit samples and passes it through that instance. DecoderConfig describes the same
 * stream from the rate and channel count that Open stores last, so it has meaning only after Open
 * has succeeded.
 */
#include "AacEncoder.h"

#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace velk::media {

namespace {

// The position in this table is the frequency index DecoderConfig writes, so the order matters:
// 48000 is 3, 44100 is 4.
constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                          24000, 22050, 16000, 12000, 11025, 8000};

int RateIndex(int rate) {
    for (int i = 0; i < 12; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

VO_MEM_OPERATOR g_memory = {cmnMemAlloc, cmnMemFree,    cmnMemSet, cmnMemCopy,
                            cmnMemCheck, cmnMemCompare, cmnMemMove};

}  // namespace

// Uninit is reached through the table, so the instance goes first and the table after it.
AacEncoder::~AacEncoder() {
    if (_handle) static_cast<VO_AUDIO_CODECAPI*>(_api)->Uninit(_handle);
    delete static_cast<VO_AUDIO_CODECAPI*>(_api);
}

MediaError AacEncoder::Open(int sampleRate, int channels, int64_t bitRate) {
    if (RateIndex(sampleRate) < 0 || channels < 1 || channels > 2)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "AAC needs a standard sample rate and one or two channels, not " +
                             std::to_string(sampleRate) + " Hz, " + std::to_string(channels));
    auto* api = new VO_AUDIO_CODECAPI{};
    // Stored before anything can fail, so the destructor frees the table on the error returns too.
    _api = api;
    if (voGetAACEncAPI(api) != VO_ERR_NONE)
        return MakeError(MediaErrorCode::EncoderMissing, "AAC encoder is not available");
    VO_CODEC_INIT_USERDATA user{};
    user.memflag = VO_IMF_USERMEMOPERATOR;
    user.memData = &g_memory;
    if (api->Init(&_handle, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE) {
        // A null handle makes Encode report InvalidState and keeps the destructor from calling
        // Uninit.
        _handle = nullptr;
        return MakeError(MediaErrorCode::EncodeFailed, "cannot start the AAC encoder");
    }
    AACENC_PARAM params{};
    params.sampleRate = sampleRate;
    params.bitRate = static_cast<int>(bitRate);
    params.nChannels = static_cast<short>(channels);
    // Frames come out without ADTS headers; a decoder gets the rate and channels from
    // DecoderConfig instead.
    params.adtsUsed = 0;
    if (api->SetParam(_handle, VO_PID_AAC_ENCPARAM, &params) != VO_ERR_NONE)
        return MakeError(MediaErrorCode::EncodeFailed, "the AAC encoder refuses " +
                                                           std::to_string(bitRate) + " bit/s at " +
                                                           std::to_string(sampleRate) + " Hz");
    _rate = sampleRate;
    _channels = channels;
    return {};
}

MediaError AacEncoder::Encode(std::span<const float> interleaved, std::vector<uint8_t>& out) {
    auto* api = static_cast<VO_AUDIO_CODECAPI*>(_api);
    if (!_handle) return MakeError(MediaErrorCode::InvalidState, "AAC encoder is not open");
    const size_t n = size_t(kFrameSize) * size_t(_channels);
    if (interleaved.size() != n)
        return MakeError(MediaErrorCode::InvalidArgument, "an AAC frame is 1024 samples");
    _pcm.resize(n);
    // Clamping first keeps loud input inside int16: 1.5 becomes 32767 and does not wrap.
    for (size_t i = 0; i < n; ++i)
        _pcm[i] =
            static_cast<int16_t>(std::lround(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767));
    VO_CODECBUFFER input{};
    input.Buffer = reinterpret_cast<VO_PBYTE>(_pcm.data());
    input.Length = static_cast<VO_U32>(n * sizeof(int16_t));
    if (api->SetInputData(_handle, &input) != VO_ERR_NONE)
        return MakeError(MediaErrorCode::EncodeFailed, "AAC encoder refused its input");
    // Room for 832 bytes in mono or 1600 in stereo, cut down to the length actually written
    // afterwards.
    out.resize(6144 / 8 * size_t(_channels) + 64);
    VO_CODECBUFFER output{};
    output.Buffer = out.data();
    output.Length = static_cast<VO_U32>(out.size());
    VO_AUDIO_OUTPUTINFO info{};
    if (api->GetOutputData(_handle, &output, &info) != VO_ERR_NONE)
        return MakeError(MediaErrorCode::EncodeFailed, "AAC encoding failed");
    out.resize(output.Length);
    return {};
}

std::vector<uint8_t> AacEncoder::DecoderConfig() const {
    const int index = RateIndex(_rate);
    // Five bits of object type (2, AAC-LC), four of rate index, four of channels, three zero bits.
    // 44100 Hz stereo gives 0x1000 | 0x200 | 0x10 = 0x1210, stored high byte first.
    const uint32_t v = (2u << 11) | (uint32_t(index) << 7) | (uint32_t(_channels) << 3);
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace velk::media
