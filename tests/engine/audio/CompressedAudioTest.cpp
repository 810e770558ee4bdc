/*
 * Tests the decoding of compressed audio against samples made on the spot, with no sound files
 * needed. A helper encodes a sine tone through libavcodec and returns the raw packets joined
 * together. The tests decode that stream whole, cut short or against a length limit, and also feed
 * in bytes that are no audio. Where no encoder can be used the helper returns an empty vector,
 * which each caller checks before it decodes.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "velk/audio/AudioClip.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

// An MPEG audio layer III stream of a mono 440 Hz tone, made with the platform's encoder
// (empty when it has none).
std::vector<uint8_t> EncodeMp3Tone(double seconds, int rate) {
    std::vector<uint8_t> out;
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!enc) return out;
    AVCodecContext* c = avcodec_alloc_context3(enc);
    c->sample_rate = rate;
    c->bit_rate = 64000;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_fmt = AV_SAMPLE_FMT_NONE;
    // Takes the first format in the encoder's list that the loop below can write. With one
    // channel, planar and interleaved samples have the same layout, so data[0] is enough for all
    // three.
    for (const AVSampleFormat* f = enc->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_S16) {
            c->sample_fmt = *f;
            break;
        }
    if (c->sample_fmt == AV_SAMPLE_FMT_NONE || avcodec_open2(c, enc, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    const int total = static_cast<int>(seconds * rate);
    int done = 0;
    auto drain = [&] {
        // Receiving fails when the encoder wants more input or has been flushed, and that ends the
        // loop. One frame sent may yield no packet or several.
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // Input goes in as whole encoder frames, with zeros after the tone's end. At 44100 Hz a frame
    // is 1152 samples, so one second takes 39 frames, or 44928 samples.
    while (done < total) {
        // Size, format and layout must be set before the buffer is requested, and again on each
        // pass, because av_frame_unref clears them.
        frame->nb_samples = c->frame_size;
        frame->format = c->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < c->frame_size; ++i) {
            // The phase comes from the position in the whole tone, so the sine runs on without a
            // jump between frames.
            double v = done + i < total
                           ? 0.5 * std::sin(2 * std::numbers::pi * 440 * (done + i) / rate)
                           : 0;
            if (c->sample_fmt == AV_SAMPLE_FMT_FLTP)
                reinterpret_cast<float*>(frame->data[0])[i] = static_cast<float>(v);
            else
                reinterpret_cast<int16_t*>(frame->data[0])[i] = static_cast<int16_t>(v * 32767);
        }
        done += c->frame_size;
        avcodec_send_frame(c, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame puts the encoder into draining mode; without it the packets it still holds back
    // would be missing from the end.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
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
    // The tolerance leaves room for the encoder's delay and for the zeros that fill its last
    // frame.
    EXPECT_NEAR(r.clip->length(), 1.0f, 0.1f);
    // The tone survives: its energy is near that of a 0.5 sine (RMS 0.354) mid-file.
    double sum = 0;
    const auto& d = r.clip->data();
    // The clip is mono, so an index is a sample frame. The window runs from about 0.23 s to 0.68
    // s, clear of the silence at either end.
    for (size_t i = 10000; i < 30000; ++i) sum += d[i] * d[i];
    EXPECT_NEAR(std::sqrt(sum / 20000), 0.354, 0.05);
}

TEST(CompressedAudio, GarbageAndTruncationFailCleanly) {
    std::vector<uint8_t> junk(4096);
    // The values repeat on every run and stay below 251, so the byte 0xFF, with which an MPEG
    // audio frame header begins, never occurs.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 % 251);
    auto r = DecodeCompressedAudio(junk.data(), junk.size());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.clip, nullptr);
    EXPECT_EQ(DecodeCompressedAudio(nullptr, 0).error, AudioError::BadFormat);

    auto mp3 = EncodeMp3Tone(0.2, 22050);
    if (mp3.empty()) VELK_SKIP_OR_FAIL("no MPEG audio encoder to make a sample");
    // A cut stream may still decode to the frames that are complete, so both outcomes are allowed:
    // a clip of plausible length or a failure with a message.
    for (size_t n = 1; n < mp3.size(); n += 37) {
        auto part = DecodeAudio(mp3.data(), n);
        if (part.ok()) {
            EXPECT_LE(part.clip->length(), 0.5f) << n;
        } else {
            EXPECT_FALSE(part.message.empty()) << n;
        }
    }
    AudioDecodeLimits limits;
    // The tone lasts 0.2 s, four times this limit.
    limits.maxSeconds = 0.05;
    EXPECT_EQ(DecodeAudio(mp3.data(), mp3.size(), "", limits).error, AudioError::TooLarge);
}

}  // namespace
}  // namespace velk
