// MPEG audio (layers I to III, MPEG-1, 2 and 2.5) through libmpg123, reading from memory only.
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "velk/audio/AudioClip.h"

namespace velk {
namespace {

AudioDecodeResult Fail(AudioError e, std::string m) {
    AudioDecodeResult r;
    r.error = e;
    r.message = std::move(m);
    return r;
}

// Frees the decoder on every return path below.
struct Handle {
    mpg123_handle* h = nullptr;
    ~Handle() {
        if (h) mpg123_delete(h);
    }
};

// Whether the data starts like an MPEG audio file: an ID3v2 tag or a frame header.
bool LooksLikeMpegAudio(const uint8_t* p, size_t size) {
    if (size >= 10 && std::memcmp(p, "ID3", 3) == 0) return true;
    // A frame header opens with eleven set bits, the sync word.
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    const int bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    // Rejects the reserved version, layer and sample-rate codes and the invalid bitrate, so chance
    // sync bits are less likely to pass. FF FB 90 gives version 3, layer 1, bitrate 9 and rate 0,
    // and is accepted.
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

}  // namespace

AudioDecodeResult DecodeCompressedAudio(const void* bytes, size_t size, std::string name,
                                        const AudioDecodeLimits& limits) {
    if (!bytes || size == 0) return Fail(AudioError::BadFormat, "no audio data");
    if (size > (512u << 20)) return Fail(AudioError::TooLarge, "audio file larger than the limit");
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (!LooksLikeMpegAudio(data, size))
        return Fail(AudioError::BadFormat, "not a readable audio file: no MPEG audio header");
    static std::once_flag init;
    // Decodes may start on several threads; the others wait until the one initialisation is done.
    std::call_once(init, [] { mpg123_init(); });  // a no-op from version 1.27 on

    int err = MPG123_OK;
    Handle mh;
    mh.h = mpg123_new(nullptr, &err);
    if (!mh.h) return Fail(AudioError::Decode, "the MPEG audio decoder cannot start");
    mpg123_param(mh.h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the default formats, then allows just 32-bit float, mono or stereo, at each supported
    // rate. The copy into pcm below depends on that encoding.
    mpg123_format_none(mh.h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh.h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(mh.h) != MPG123_OK)
        return Fail(AudioError::Decode, "the MPEG audio decoder cannot start");

    long rate = 0;
    int channels = 0, encoding = 0;
    size_t maxFrames = 0;
    std::vector<float> pcm;
    size_t fed = 0;
    constexpr size_t kFeed = 64 * 1024;
    bool damaged = false;
    // The decoder asks for input when it runs short and gets up to 64 KiB at a time. It reports a
    // new format before the audio in that format, so rate, channels and maxFrames are set by the
    // time samples arrive.
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t audioBytes = 0;
        const int rc = mpg123_decode_frame(mh.h, &frameNumber, &audio, &audioBytes);
        if (rc == MPG123_NEED_MORE) {
            // Everything was fed and the decoder wants more: the normal end of the stream.
            if (fed == size) break;
            const size_t n = std::min(kFeed, size - fed);
            if (mpg123_feed(mh.h, data + fed, n) != MPG123_OK)
                return Fail(AudioError::Decode, "the MPEG audio decoder ran out of memory");
            fed += n;
            continue;
        }
        if (rc == MPG123_NEW_FORMAT) {
            long newRate = 0;
            int newChannels = 0;
            mpg123_getformat(mh.h, &newRate, &newChannels, &encoding);
            // A change before any audio is kept is simply adopted. Later it ends decoding, since a
            // clip has one rate and one channel count.
            if (!pcm.empty() && (newRate != rate || newChannels != channels)) {
                damaged = true;  // the format changed mid-stream: keep what came before
                break;
            }
            rate = newRate;
            channels = newChannels;
            if (channels < 1 || channels > limits.maxChannels)
                return Fail(AudioError::Unsupported, "channel count " + std::to_string(channels));
            if (rate < 1) return Fail(AudioError::BadFormat, "sample rate " + std::to_string(rate));
            // The time limit in frames: 600 s at 44100 Hz would be 26460000.
            maxFrames = static_cast<size_t>(limits.maxSeconds * static_cast<double>(rate));
            continue;
        }
        if (rc == MPG123_DONE) break;
        if (rc != MPG123_OK) {
            damaged = true;
            break;
        }
        // Also protects the division by channels below.
        if (channels == 0 || encoding != MPG123_ENC_FLOAT_32) {
            damaged = true;
            break;
        }
        const size_t samples = audioBytes / sizeof(float);
        // Checked before growing the buffer, so a long stream cannot use memory far beyond the
        // limit.
        if ((pcm.size() + samples) / static_cast<size_t>(channels) > maxFrames)
            return Fail(AudioError::TooLarge, "audio is longer than the limit");
        const size_t at = pcm.size();
        pcm.resize(at + samples);
        // The decoder owns this audio and reuses its buffer, so it is copied before the next call.
        std::memcpy(pcm.data() + at, audio, samples * sizeof(float));
    }
    // Damage after some good audio is not an error: the part decoded so far becomes the clip. The
    // flag just picks the error when there is none.
    if (pcm.empty())
        return Fail(damaged ? AudioError::BadFormat : AudioError::Decode, "no audio decoded");
    AudioDecodeResult r;
    r.clip = std::make_shared<AudioClip>(std::move(name), channels, static_cast<int>(rate),
                                         std::move(pcm));
    return r;
}

}  // namespace velk
