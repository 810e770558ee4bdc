/*
 * Encodes interleaved float audio held in memory to an MPEG audio byte stream with libavcodec, as
 * MP3 when the library has an encoder for it and as MP2 otherwise. The samples are cut into frames
 * of the encoder's size and converted to a sample format it accepts. Packets are collected after
 * each frame and once more after a final flush, and their bytes are joined in order.
 */
#include "velk/media/AudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <string>

namespace velk::media {

namespace {

// Owns the three libavcodec objects, so each early return below releases them; the free functions
// accept members that are still null.
struct Coder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Coder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

}  // namespace

Result<MpegAudio> EncodeMpegAudio(std::span<const float> interleaved, int channels, int sampleRate,
                                  int64_t bitRate) {
    // The sample count must be a whole number of sample frames. Empty input passes this check and
    // then fails at the end if the flush yields no bytes.
    if (channels < 1 || channels > 2 || sampleRate < 8000 || sampleRate > 48000 ||
        interleaved.size() % size_t(channels) != 0)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "MPEG audio: bad channels, rate or samples");
    MpegAudio out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    out.layer3 = codec != nullptr;
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return MakeError(MediaErrorCode::EncoderMissing, "no MPEG audio encoder");
    Coder c;
    c.ctx = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    if (!c.ctx || !c.frame || !c.packet)
        return MakeError(MediaErrorCode::EncodeFailed, "MPEG audio: out of memory");
    c.ctx->sample_rate = sampleRate;
    c.ctx->bit_rate = bitRate;
    av_channel_layout_default(&c.ctx->ch_layout, channels);
    c.ctx->sample_fmt = AV_SAMPLE_FMT_NONE;
    // Takes the first format in the encoder's own list that the conversion loop below can write.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_S16) {
            c.ctx->sample_fmt = *f;
            break;
        }
    if (c.ctx->sample_fmt == AV_SAMPLE_FMT_NONE || avcodec_open2(c.ctx, codec, nullptr) < 0)
        return MakeError(MediaErrorCode::EncodeFailed, "MPEG audio: cannot open the encoder");
    const size_t total = interleaved.size() / size_t(channels);
    const int frameSize = c.ctx->frame_size > 0 ? c.ctx->frame_size : 1152;
    auto drain = [&] {
        while (avcodec_receive_packet(c.ctx, c.packet) == 0) {
            out.bytes.insert(out.bytes.end(), c.packet->data, c.packet->data + c.packet->size);
            av_packet_unref(c.packet);
        }
    };
    // The last frame is filled up with silence. With 3000 samples per channel and frames of 1152,
    // three frames are sent, the last with 696 samples and 456 zeros.
    for (size_t done = 0; done < total; done += size_t(frameSize)) {
        // Unreferencing the frame resets these fields, so they are set again each round, before
        // the buffer is allocated from them.
        c.frame->nb_samples = frameSize;
        c.frame->format = c.ctx->sample_fmt;
        c.frame->sample_rate = sampleRate;
        av_channel_layout_copy(&c.frame->ch_layout, &c.ctx->ch_layout);
        if (av_frame_get_buffer(c.frame, 0) < 0)
            return MakeError(MediaErrorCode::EncodeFailed, "MPEG audio: out of memory");
        for (int i = 0; i < frameSize; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const size_t at = done + size_t(i);
                const float v =
                    at < total
                        ? std::clamp(interleaved[at * size_t(channels) + size_t(ch)], -1.0f, 1.0f)
                        : 0.0f;
                // Planar formats have one plane per channel, while packed S16 interleaves the
                // channels in plane 0. The clamp above keeps the product within the 16-bit range.
                if (c.ctx->sample_fmt == AV_SAMPLE_FMT_FLTP)
                    reinterpret_cast<float*>(c.frame->data[ch])[i] = v;
                else if (c.ctx->sample_fmt == AV_SAMPLE_FMT_S16P)
                    reinterpret_cast<int16_t*>(c.frame->data[ch])[i] = int16_t(v * 32767);
                else
                    reinterpret_cast<int16_t*>(c.frame->data[0])[i * channels + ch] =
                        int16_t(v * 32767);
            }
        if (avcodec_send_frame(c.ctx, c.frame) < 0)
            return MakeError(MediaErrorCode::EncodeFailed, "MPEG audio: encoding failed");
        av_frame_unref(c.frame);
        drain();
    }
    // A null frame tells the encoder that the input has ended, which releases the samples it still
    // holds back.
    avcodec_send_frame(c.ctx, nullptr);
    drain();
    if (out.bytes.empty()) return MakeError(MediaErrorCode::EncodeFailed, "MPEG audio: no output");
    return out;
}

}  // namespace velk::media
