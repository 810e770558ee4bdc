// Compressed audio through the platform's decoder library, reading from memory only.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "velk/audio/AudioClip.h"

namespace velk {
namespace {

// Borrows the caller's bytes. Both callbacks keep pos between 0 and size, so the subtraction in
// ReadPacket can't wrap.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// Supplies at most bufSize bytes and may return fewer near the end. Exhausted input has to be
// reported as the end-of-file code, since the library does not accept a zero count for it.
int ReadPacket(void* opaque, uint8_t* buf, int bufSize) {
    auto* r = static_cast<MemoryReader*>(opaque);
    size_t left = r->size - r->pos;
    if (left == 0) return AVERROR_EOF;
    size_t n = std::min(left, static_cast<size_t>(bufSize));
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// Moves the read position for the demuxer and returns the new offset, or -1 with the position
// unchanged.
int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    // A size query, answered without moving.
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(r->size);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<int64_t>(r->pos);
            break;
        case SEEK_END:
            base = static_cast<int64_t>(r->size);
            break;
        default:
            return -1;
    }
    int64_t target = base + offset;
    // The end itself is a valid target, and the next read reports end of file. With 1000 bytes, an
    // offset of -128 from the end gives 872, while +1 is refused.
    if (target < 0 || target > static_cast<int64_t>(r->size)) return -1;
    r->pos = static_cast<size_t>(target);
    return target;
}

// Releases the library objects on every return path. The free calls accept null pointers, so a
// partly built set is fine.
struct Resources {
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Resources() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        if (fmt) avformat_close_input(&fmt);  // also frees fmt
        if (io) {
            // The format context does not own custom input, so it is freed here, after the demuxer
            // that reads through it. The library may have replaced the buffer, so the pointer
            // comes from the context and not from the original allocation.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

AudioDecodeResult Fail(AudioError e, std::string m) {
    AudioDecodeResult r;
    r.error = e;
    r.message = std::move(m);
    return r;
}

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

// Demuxes and decodes the best audio stream of an in-memory file into one interleaved float clip,
// keeping the source's rate and channel count. Failures come back as an error and a message,
// without a clip.
AudioDecodeResult DecodeCompressedAudio(const void* bytes, size_t size, std::string name,
                                        const AudioDecodeLimits& limits) {
    if (!bytes || size == 0) return Fail(AudioError::BadFormat, "no audio data");
    if (size > (512u << 20)) return Fail(AudioError::TooLarge, "audio file larger than the limit");
    // Declared before the resources so that it is destroyed after them; the input context points
    // to it.
    MemoryReader reader{static_cast<const uint8_t*>(bytes), size};
    Resources res;
    constexpr int kBuf = 32 * 1024;
    // Must come from the library's allocator, because the library may resize or replace it.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuf));
    if (!buffer) return Fail(AudioError::Decode, "out of memory");
    // The zero marks the context as read-only, hence no write callback.
    res.io = avio_alloc_context(buffer, kBuf, 0, &reader, &ReadPacket, nullptr, &Seek);
    if (!res.io) {
        // Until the context exists, nothing else owns the buffer.
        av_free(buffer);
        return Fail(AudioError::Decode, "out of memory");
    }
    res.fmt = avformat_alloc_context();
    if (!res.fmt) return Fail(AudioError::Decode, "out of memory");
    res.fmt->pb = res.io;
    // Tells the library to leave the input context alone when closing, as Resources frees it.
    res.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only plain audio containers: no playlists or protocols that could open other inputs.
    res.fmt->protocol_whitelist = av_strdup("none");
    // Both lists are duplicated because the format context frees them itself.
    res.fmt->format_whitelist = av_strdup("mp3,aac,ogg,flac,wav,mov,matroska");
    int err = avformat_open_input(&res.fmt, nullptr, nullptr, nullptr);
    if (err < 0) {
        res.fmt = nullptr;  // freed by the failed open
        return Fail(AudioError::BadFormat, "not a readable audio file: " + AvError(err));
    }
    // Reads ahead into the data, since some formats don't state their stream parameters in a
    // header.
    if ((err = avformat_find_stream_info(res.fmt, nullptr)) < 0)
        return Fail(AudioError::BadFormat, "no stream information: " + AvError(err));
    const AVCodec* decoder = nullptr;
    int stream = av_find_best_stream(res.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return Fail(AudioError::Unsupported, "no decodable audio stream");
    AVStream* st = res.fmt->streams[stream];
    res.codec = avcodec_alloc_context3(decoder);
    if (!res.codec) return Fail(AudioError::Decode, "out of memory");
    if ((err = avcodec_parameters_to_context(res.codec, st->codecpar)) < 0 ||
        (err = avcodec_open2(res.codec, decoder, nullptr)) < 0)
        return Fail(AudioError::Decode, "decoder failed to open: " + AvError(err));

    const int channels = res.codec->ch_layout.nb_channels;
    const int rate = res.codec->sample_rate;
    // These checks precede the arithmetic below, which divides by the channel count and scales by
    // the rate.
    if (channels < 1 || channels > limits.maxChannels)
        return Fail(AudioError::Unsupported, "channel count " + std::to_string(channels));
    if (rate < 1 || rate > 768000)
        return Fail(AudioError::BadFormat, "sample rate " + std::to_string(rate));

    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    // Input and output share the same rate, so this converts the sample format and layout, for
    // example planar integers to interleaved floats, without changing the length.
    err = swr_alloc_set_opts2(&res.swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &res.codec->ch_layout,
                              res.codec->sample_fmt, rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (err < 0 || swr_init(res.swr) < 0)
        return Fail(AudioError::Decode, "sample conversion failed to start");

    res.packet = av_packet_alloc();
    res.frame = av_frame_alloc();
    if (!res.packet || !res.frame) return Fail(AudioError::Decode, "out of memory");

    // The limit in frames: 10 s at 44100 Hz allows 441000, whatever the channel count.
    const size_t maxFrames = static_cast<size_t>(limits.maxSeconds * rate);
    std::vector<float> pcm;
    bool tooLong = false;
    // Takes all frames the decoder has ready. True means carry on with the next packet, false ends
    // decoding, with tooLong telling the length limit from a conversion failure.
    auto drain = [&]() -> bool {
        while (true) {
            int r = avcodec_receive_frame(res.codec, res.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return true;  // a damaged frame: skip it
            const int outCount = swr_get_out_samples(res.swr, res.frame->nb_samples);
            if (outCount < 0) return false;
            size_t at = pcm.size();
            // Checked before growing, so an overlong file can't push the buffer past the limit.
            // The count is an upper bound, so the check can trigger slightly early.
            if (at / static_cast<size_t>(channels) + static_cast<size_t>(outCount) > maxFrames) {
                tooLong = true;
                return false;
            }
            pcm.resize(at + static_cast<size_t>(outCount) * static_cast<size_t>(channels));
            uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data() + at);
            int got = swr_convert(res.swr, &out, outCount,
                                  const_cast<const uint8_t**>(res.frame->extended_data),
                                  res.frame->nb_samples);
            if (got < 0) return false;
            // Trims the space reserved for the upper bound to what was written. If 1200 stereo
            // frames were reserved and 1152 came out, 96 floats are cut off.
            pcm.resize(at + static_cast<size_t>(got) * static_cast<size_t>(channels));
            av_frame_unref(res.frame);
        }
    };
    bool good = true;
    // End of input and a read error both end the loop, so a truncated file yields the audio
    // decoded up to that point.
    while (good && av_read_frame(res.fmt, res.packet) >= 0) {
        // Packets of other streams and those the decoder refuses are skipped, but still have to be
        // unreferenced.
        if (res.packet->stream_index == stream && avcodec_send_packet(res.codec, res.packet) >= 0)
            good = drain();
        av_packet_unref(res.packet);
    }
    if (good) {
        // A null packet switches the decoder to flushing, which releases frames it was holding
        // back.
        avcodec_send_packet(res.codec, nullptr);
        good = drain();
    }
    // Tested first, because exceeding the limit also clears good.
    if (tooLong) return Fail(AudioError::TooLarge, "audio is longer than the limit");
    if (!good) return Fail(AudioError::Decode, "decoding failed");
    if (pcm.empty()) return Fail(AudioError::Decode, "no audio decoded");
    AudioDecodeResult r;
    r.clip = std::make_shared<AudioClip>(std::move(name), channels, rate, std::move(pcm));
    return r;
}

}  // namespace velk
