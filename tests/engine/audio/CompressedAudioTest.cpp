/*
 * Checks audio decoding and resampling against signals made on the spot. A sine encoded with LAME
 * is decoded and compared by rate, length and level, while raw sine clips go straight through the
 * resampler. The encoder helper returns an empty vector on failure, which the tests turn into
 * VELK_SKIP_OR_FAIL before they decode anything. Bad input is covered by a byte pattern and by
 * cutting a good stream at many lengths.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include <lame/lame.h>

#include "velk/audio/AudioClip.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

// An MPEG audio layer III stream of a mono 440 Hz tone.
std::vector<uint8_t> EncodeMp3Tone(double seconds, int rate) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 64);
    std::vector<uint8_t> out;
    if (lame_init_params(lame) < 0) {
        // The handle is freed on this path too; the empty result tells the caller that no sample
        // could be made.
        lame_close(lame);
        return out;
    }
    const int total = static_cast<int>(seconds * rate);
    std::vector<float> pcm(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i)
        pcm[size_t(i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / rate));
    // LAME's documented worst case for an encode call is 1.25 times the samples plus 7200 bytes,
    // and the flush may need 7200 more. One second at 44100 Hz gives 55125 + 14400 = 69525 bytes.
    out.resize(size_t(total) * 5 / 4 + 7200 + 7200);
    int n = lame_encode_buffer_ieee_float(lame, pcm.data(), nullptr, total, out.data(),
                                          static_cast<int>(out.size()));
    // The encoder holds samples back until a frame is full, so the tone's end arrives only with
    // the flush, written behind the first n bytes. A negative n is an error code: the flush is
    // skipped and the result becomes empty.
    int tail =
        n >= 0 ? lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n) : -1;
    lame_close(lame);
    out.resize(n >= 0 && tail >= 0 ? size_t(n + tail) : 0);
    return out;
}

TEST(CompressedAudio, DecodesMpegAudioMusic) {
    auto mp3 = EncodeMp3Tone(1.0, 44100);
    if (mp3.empty()) VELK_SKIP_OR_FAIL("no MPEG audio encoder to make a sample");
    auto r = DecodeAudio(mp3.data(), mp3.size(), "music");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.clip->name(), "music");
    EXPECT_EQ(r.clip->channels(), 1);
    EXPECT_EQ(r.clip->frequency(), 44100);
    EXPECT_NEAR(r.clip->length(), 1.0f, 0.1f);
    // The tone survives: its energy is near that of a 0.5 sine (RMS 0.354) mid-file.
    double sum = 0;
    const auto& d = r.clip->data();
    // Both ends are left out because codec delay and padding add silence there. 20000 samples hold
    // about 200 cycles, so a partial cycle hardly moves the mean.
    for (size_t i = 10000; i < 30000; ++i) sum += d[i] * d[i];
    EXPECT_NEAR(std::sqrt(sum / 20000), 0.354, 0.05);
}

TEST(CompressedAudio, GarbageAndTruncationFailCleanly) {
    std::vector<uint8_t> junk(4096);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 % 251);
    auto r = DecodeCompressedAudio(junk.data(), junk.size());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.clip, nullptr);
    EXPECT_EQ(DecodeCompressedAudio(nullptr, 0).error, AudioError::BadFormat);

    auto mp3 = EncodeMp3Tone(0.2, 22050);
    if (mp3.empty()) VELK_SKIP_OR_FAIL("no MPEG audio encoder to make a sample");
    // A prefix may still hold whole frames, so either outcome is accepted: a clip of bounded
    // length, or an error that carries a message.
    for (size_t n = 1; n < mp3.size(); n += 37) {
        auto part = DecodeAudio(mp3.data(), n);
        if (part.ok()) {
            EXPECT_LE(part.clip->length(), 0.5f) << n;
        } else {
            EXPECT_FALSE(part.message.empty()) << n;
        }
    }
    AudioDecodeLimits limits;
    // The tone lasts 0.2 s, four times this limit, so a well-formed stream is refused for its
    // length.
    limits.maxSeconds = 0.05;
    EXPECT_EQ(DecodeAudio(mp3.data(), mp3.size(), "", limits).error, AudioError::TooLarge);
}

// Music is converted to the mixer's rate: the tone keeps its pitch and level, a tone above the
// new rate's Nyquist frequency is filtered out instead of folding down into the audible band.
TEST(CompressedAudio, ResamplingKeepsTheToneAndFiltersWhatTheRateCannotHold) {
    auto tone = [](double hz, int rate) {
        std::vector<float> pcm(size_t(rate) * 2);
        for (int i = 0; i < rate; ++i)
            pcm[size_t(i) * 2] = pcm[size_t(i) * 2 + 1] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
        return std::make_shared<AudioClip>("tone", 2, rate, std::move(pcm));
    };
    auto rms = [](const AudioClip& c, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(c.data()[i * 2]) * c.data()[i * 2];
        return std::sqrt(sum / double(to - from));
    };
    const AudioClipPtr a = tone(1000, 44100);
    EXPECT_EQ(ResampleClip(a, 44100), a);
    const AudioClipPtr up = ResampleClip(a, 48000);
    ASSERT_NE(up, a);
    EXPECT_EQ(up->frequency(), 48000);
    EXPECT_EQ(up->channels(), 2);
    EXPECT_NEAR(up->samples(), 48000, 2);
    // A sine changes sign twice a cycle, so one second at 1000 Hz gives about 2000 changes.
    int crossings = 0;
    for (size_t i = 1; i < size_t(up->samples()); ++i)
        crossings += (up->data()[(i - 1) * 2] < 0) != (up->data()[i * 2] < 0);
    EXPECT_NEAR(crossings, 2000, 4);  // still 1 kHz
    EXPECT_NEAR(rms(*up, 4800, 43200), 0.3536, 0.01);

    // A rate of 22050 Hz holds tones up to 11025 Hz. Unfiltered, 15000 Hz would fold to 22050 -
    // 15000 = 7050 Hz at an RMS near 0.354.
    const AudioClipPtr down = ResampleClip(tone(15000, 48000), 22050);
    ASSERT_EQ(down->frequency(), 22050);
    EXPECT_LT(rms(*down, 2205, 19845), 0.02);  // no 7 kHz alias of the 15 kHz tone
}

}  // namespace
}  // namespace velk
