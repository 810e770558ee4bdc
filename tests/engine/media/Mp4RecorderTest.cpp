extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>

#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioSource.h"
#include "velk/core/Core.h"
#include "velk/media/Mp4Recorder.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

using namespace velk;
using namespace velk::media;
namespace fs = std::filesystem;

namespace {

// Drives Mp4Recorder through its public calls and checks the files it leaves with independent
// readers: ProbeFile demuxes and decodes them with the FFmpeg libraries, and Boxes walks the
// container's raw layout. Solid supplies frames of one colour, so a decoded pixel can be compared
// with a known value despite lossy coding. A test starts a recorder, feeds it frames and sound,
// runs FinishAndWait, and only then probes the path, since the finished file appears there at the
// end. Further tests cover refused arguments, calls in the wrong state, and recordings that must
// leave nothing on disk.
std::vector<uint8_t> Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return px;
}

// What ProbeFile learned about a file. The defaults stand for "not found": a file without a video
// stream keeps AV_CODEC_ID_NONE and zero sizes, so expectations on them fail plainly.
struct Probe {
    bool opened = false;
    int streams = 0;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    double videoSeconds = 0;
    int64_t videoFrames = 0;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int sampleRate = 0, channels = 0;
    double audioSeconds = 0;
    uint8_t firstPixel[3] = {0, 0, 0};  // RGB of the first decoded frame's centre
    std::vector<float> audio;           // decoded, first channel, edit list applied
    int errorLines = 0;                 // error lines the codec libraries logged reading it
};

// Atomic because the libraries may log from their own worker threads. The callback is a plain
// function with no user data, hence a global. Severer levels have lower numbers, so <= also counts
// fatal and panic messages.
std::atomic<int> g_avErrors{0};
void CountAvErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR) ++g_avErrors;
}

// Opens the file with the format library, counts the video packets and decodes the first frame.
Probe ProbeFile(const fs::path& path) {
    Probe p;
    // Zeroed before the callback goes in, so errors from an earlier probe don't count towards this
    // one.
    g_avErrors = 0;
    av_log_set_callback(CountAvErrors);
    // The log callback is process-wide; the destructor puts the default back on the early return
    // as well as on the normal one.
    struct Restore {
        Probe& p;
        ~Restore() {
            av_log_set_callback(av_log_default_callback);
            p.errorLines = g_avErrors;
        }
    } restore{p};
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
    p.opened = avformat_find_stream_info(fmt, nullptr) >= 0;
    p.streams = static_cast<int>(fmt->nb_streams);
    int vIndex = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        const AVCodecParameters* cp = s->codecpar;
        // Durations are counted in ticks of the stream's time base: 72000 ticks of 1/48000 are 1.5
        // s. The library's "unknown" value is negative, so it turns into 0.
        const double seconds = s->duration > 0 ? s->duration * av_q2d(s->time_base) : 0;
        if (cp->codec_type == AVMEDIA_TYPE_VIDEO) {
            vIndex = static_cast<int>(i);
            p.videoCodec = cp->codec_id;
            p.width = cp->width;
            p.height = cp->height;
            p.videoSeconds = seconds;
        } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO) {
            p.audioCodec = cp->codec_id;
            p.sampleRate = cp->sample_rate;
            p.channels = cp->ch_layout.nb_channels;
            p.audioSeconds = seconds;
        }
    }
    // Audio gets its own pass over the file, which reads through to the end and ignores packets of
    // other streams.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* dec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(ctx, fmt->streams[i]->codecpar);
        avcodec_open2(ctx, dec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // One packet may yield no frame or several, so this drains the decoder until it has
        // nothing ready. In planar float each channel has its own plane, and data[0] is the first
        // channel.
        auto take = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0)
                if (frame->format == AV_SAMPLE_FMT_FLTP)
                    p.audio.insert(p.audio.end(), reinterpret_cast<float*>(frame->data[0]),
                                   reinterpret_cast<float*>(frame->data[0]) + frame->nb_samples);
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == static_cast<int>(i)) {
                avcodec_send_packet(ctx, pkt);
                take();
            }
            // av_read_frame hands over a new reference on each call, so packets of other streams
            // have to be released too.
            av_packet_unref(pkt);
        }
        // A null packet tells the decoder that the input is over; the frames it still held back
        // come out in the take() that follows.
        avcodec_send_packet(ctx, nullptr);
        take();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        // The demuxer is now at the end of the file. Without this rewind the video pass would read
        // no packets and report zero frames.
        av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    }
    if (vIndex >= 0) {
        const AVCodec* dec = avcodec_find_decoder(fmt->streams[vIndex]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(ctx, fmt->streams[vIndex]->codecpar);
        avcodec_open2(ctx, dec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool decoded = false;
        // Shared by the read loop and the final flush. The flag stops it after the first picture,
        // so firstPixel is not overwritten by later frames.
        auto takeFrame = [&] {
            while (!decoded && avcodec_receive_frame(ctx, frame) == 0) {
                decoded = true;
                // The target is a 1 × 1 RGB24 image: three bytes in one plane with a stride of 3.
                // Point sampling takes one source pixel instead of blending neighbours.
                uint8_t rgb[3];
                uint8_t* dst[4] = {rgb, nullptr, nullptr, nullptr};
                int dstStride[4] = {3, 0, 0, 0};
                // Convert just the middle row's middle pixel area: one row is enough.
                SwsContext* sws =
                    sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), 1, 1,
                                   AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                sws_freeContext(sws);
                std::copy(rgb, rgb + 3, p.firstPixel);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vIndex) {
                // Counts packets, not decoded pictures, so counting goes on after decoding has
                // stopped.
                ++p.videoFrames;
                if (!decoded) {
                    avcodec_send_packet(ctx, pkt);
                    takeFrame();
                }
            }
            av_packet_unref(pkt);
        }
        // A decoder may hold its first picture until it sees more input or the end. In a short
        // clip that can mean no picture before this flush.
        if (!decoded) {
            avcodec_send_packet(ctx, nullptr);
            takeFrame();
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    avformat_close_input(&fmt);
    return p;
}

// Top-level box types in file order.
std::vector<std::string> Boxes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (;;) {
        // A box starts with a 4-byte big-endian size and a 4-character type. A short read here is
        // the normal way out at the end of the file.
        uint8_t head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) break;
        // The size includes the header: bytes 00 00 00 20 give 32, so 24 more bytes are skipped to
        // reach the next box.
        uint64_t size = (uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        out.emplace_back(reinterpret_cast<char*>(head + 4), 4);
        // Size 1 means the real size follows as 64 bits. Sixteen bytes have been read by then,
        // hence the 16 taken off below.
        if (size == 1) {
            uint8_t big[8];
            if (!in.read(reinterpret_cast<char*>(big), 8)) break;
            size = 0;
            for (uint8_t b : big) size = (size << 8) | b;
            in.seekg(static_cast<std::streamoff>(size - 16), std::ios::cur);
        } else {
            // A size under 8 can't cover its own header, and seeking by it would go backwards and
            // could loop for ever. Size 0, a box running to the end of the file, stops here too,
            // with its type already listed.
            if (size < 8) break;
            in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
        }
    }
    return out;
}

// Resets AudioMixer before and after a test because its state is static: sources or taps left by
// one test would otherwise reach the next. The teardown reset runs while the engine fixture is
// still up.
class Mp4RecorderTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        AudioMixer::Reset();
    }
    void TearDown() override {
        AudioMixer::Reset();
        EngineFixture::TearDown();
    }
    // Valid options for a small video without sound; tests that want an audio track set its rate
    // and channels themselves.
    static Mp4Options Small(uint32_t w, uint32_t h) {
        Mp4Options o;
        o.width = w;
        o.height = h;
        o.videoBitRate = 400'000;
        o.encoderThreads = 1;
        return o;
    }
    // Uses EXPECT, since ASSERT can't return from a function with a result. If the completion
    // never ran, the caller gets an EncodeFailed error instead of a read of an empty optional.
    Result<std::string> FinishAndWait(Mp4Recorder& rec) {
        std::optional<Result<std::string>> outcome;
        EXPECT_EQ(rec.Finish([&](Result<std::string> r) { outcome.emplace(std::move(r)); }).code,
                  MediaErrorCode::None);
        // The recorder holds the virtual clock until its completion ran: the next frame has it.
        EXPECT_TRUE(velk::testing::RunUntil(
            loop(), [&] { return outcome.has_value(); }, 2));
        if (!outcome) return MakeError(MediaErrorCode::EncodeFailed, "no completion");
        return *outcome;
    }
    velk::testing::TempDir tmp{"velk-mp4"};
    // Refers to the path inside tmp, so it must stay declared after tmp: members are initialised
    // in declaration order.
    const fs::path& dir = tmp.path();
};

TEST_F(Mp4RecorderTest, RecordsVideoAndTappedAudioAsFastStartMp4) {
    // A one-second 440 Hz tone plays through the mixer; the recorder pulls it from a tap.
    std::vector<float> tone(48000 * 2);
    for (size_t i = 0; i < 48000; ++i)
        tone[i * 2] = tone[i * 2 + 1] =
            0.3f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * float(i) / 48000.0f);
    auto* src = GameObject::Create("speaker")->AddComponent<AudioSource>();
    src->set_clip(std::make_shared<AudioClip>("tone", 2, 48000, std::move(tone)));
    src->Play();

    Mp4Options o = Small(65, 49);  // odd: recorded as 64 × 48
    o.audioSampleRate = 48000;
    o.audioChannels = 2;
    const fs::path path = dir / "clip.mp4";
    Mp4Recorder rec;
    ASSERT_EQ(rec.Start(path.string(), o).code, MediaErrorCode::None);
    EXPECT_EQ(rec.width(), 64u);
    EXPECT_EQ(rec.height(), 48u);
    // Attached after Start, which sets up the audio track, and before the first loop step. The
    // track's 48 kHz stereo suits the mixer's tap; a 44.1 kHz recording is refused one in the
    // bad-arguments test.
    ASSERT_EQ(rec.AttachAudioTap(AudioMixer::CreateTap()).code, MediaErrorCode::None);
    const auto frame = Solid(65, 49, 220, 30, 40);
    for (int i = 0; i < 45; ++i) {  // 1.5 s at 30 fps; the clip ends after 1 s
        loop().Step();
        // Frames keep their odd 65 × 49 size although the video is 64 × 48; the recorder does the
        // fitting.
        ASSERT_EQ(rec.AddVideoFrame(frame, 65, 49).code, MediaErrorCode::None);
    }
    // Nothing may stand under the final name while recording runs, and the .part file must be gone
    // afterwards, so whoever finds clip.mp4 finds a finished one.
    EXPECT_FALSE(fs::exists(path));
    auto outcome = FinishAndWait(rec);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome.value(), path.string());
    EXPECT_FALSE(fs::exists(path.string() + ".part"));

    Probe p = ProbeFile(path);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.errorLines, 0);
    EXPECT_EQ(p.streams, 2);
    EXPECT_EQ(p.videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 48);
    EXPECT_EQ(p.videoFrames, 45);
    EXPECT_NEAR(p.videoSeconds, 1.5, 0.04);
    EXPECT_EQ(p.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(p.sampleRate, 48000);
    EXPECT_EQ(p.channels, 2);
    // The tone stops after 1 s, yet the track has to last as long as the video: 45 frames / 30 =
    // 1.5 s.
    EXPECT_NEAR(p.audioSeconds, 1.5, 0.05);
    // Colour survives the yuv420p round trip (catches swapped channels).
    EXPECT_NEAR(p.firstPixel[0], 220, 12);
    EXPECT_NEAR(p.firstPixel[1], 30, 12);
    EXPECT_NEAR(p.firstPixel[2], 40, 12);

    const auto boxes = Boxes(path);
    // Gives a box's position, or boxes.size() when it is absent, so the assertion below means that
    // moov exists.
    auto at = [&](const char* t) {
        return std::find(boxes.begin(), boxes.end(), t) - boxes.begin();
    };
    ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
    EXPECT_LT(at("moov"), at("mdat"));  // the index comes first
}

TEST_F(Mp4RecorderTest, VideoOnlyScaledFramesAndShortAudioPadded) {
    {
        Mp4Recorder rec;
        const fs::path path = dir / "silent.mp4";
        ASSERT_EQ(rec.Start(path.string(), Small(32, 32)).code, MediaErrorCode::None);
        // Larger than the 32 × 32 video and of another shape, so the frames have to be scaled.
        const auto big = Solid(64, 48, 20, 200, 60);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(rec.AddVideoFrame(big, 64, 48).code, MediaErrorCode::None);
        // Sound is refused because this recording has no audio track. The refusal doesn't end the
        // recording, which still finishes with its 10 frames.
        EXPECT_EQ(rec.AddAudio({}, 0).code, MediaErrorCode::InvalidState);
        auto outcome = FinishAndWait(rec);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        Probe p = ProbeFile(path);
        EXPECT_EQ(p.streams, 1);
        EXPECT_EQ(p.width, 32);
        EXPECT_EQ(p.videoFrames, 10);
        EXPECT_NEAR(p.firstPixel[1], 200, 12);
    }
    {
        // Audio handed over directly, shorter than the video: padded to the video's length.
        Mp4Options o = Small(16, 16);
        // 20 frames at 10 a second make 2 s of video, while the sound is 24255 / 44100 = 0.55 s.
        // Padding must bring it to about 88200 samples.
        o.frameRate = 10;
        o.audioSampleRate = 44100;
        o.audioChannels = 1;
        Mp4Recorder rec;
        const fs::path path = dir / "mono.mp4";
        ASSERT_EQ(rec.Start(path.string(), o).code, MediaErrorCode::None);
        // A click half a second in: it plays half a second after the first frame (the edit
        // list skips the encoder's priming samples).
        std::vector<float> samples(22050 + 2205, 0.0f);
        for (size_t i = 22050; i < 22060; ++i) samples[i] = 0.9f;
        ASSERT_EQ(rec.AddAudio(samples, samples.size()).code, MediaErrorCode::None);
        // The buffer holds 24255 samples but the call claims 10: a length that doesn't match the
        // frame count is refused.
        EXPECT_EQ(rec.AddAudio(samples, 10).code, MediaErrorCode::InvalidArgument);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(rec.AddVideoFrame(Solid(16, 16, 0, 0, 0), 16, 16).code, MediaErrorCode::None);
        ASSERT_TRUE(FinishAndWait(rec).ok());
        Probe p = ProbeFile(dir / "mono.mp4");
        EXPECT_EQ(p.channels, 1);
        // The tolerance is just over one frame, which lasts 0.1 s at this rate.
        EXPECT_NEAR(p.videoSeconds, 2.0, 0.11);
        EXPECT_NEAR(p.audioSeconds, 2.0, 0.05);
        EXPECT_NEAR(double(p.audio.size()), 2.0 * 44100, 1024);
        // Lossy coding changes the click's height, so the test looks for where the peak is, not
        // how high. Were the priming samples kept, the peak would come late; even one AAC frame of
        // 1024 samples is far beyond the 44 allowed.
        size_t loudest = 0;
        for (size_t i = 0; i < p.audio.size(); ++i)
            if (std::abs(p.audio[i]) > std::abs(p.audio[loudest])) loudest = i;
        EXPECT_NEAR(double(loudest), 22050, 44);  // within a millisecond
    }
}

TEST_F(Mp4RecorderTest, BadArgumentsMissingEncoderAndMissingFolder) {
    // One way to spoil otherwise valid options, and the error Start must give for it. The changes
    // capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(Mp4Options&);
        MediaErrorCode code;
    };
    const Case cases[] = {
        {"width 1", [](Mp4Options& o) { o.width = 1; }, MediaErrorCode::InvalidArgument},
        {"too wide", [](Mp4Options& o) { o.width = 10000; }, MediaErrorCode::InvalidArgument},
        {"frame rate 0", [](Mp4Options& o) { o.frameRate = 0; }, MediaErrorCode::InvalidArgument},
        {"no key frames", [](Mp4Options& o) { o.keyFrameIntervalSeconds = 0; },
         MediaErrorCode::InvalidArgument},
        {"three channels",
         [](Mp4Options& o) {
             o.audioSampleRate = 48000;
             o.audioChannels = 3;
         },
         MediaErrorCode::InvalidArgument},
        {"channels without rate", [](Mp4Options& o) { o.audioChannels = 2; },
         MediaErrorCode::InvalidArgument},
        {"rate AAC lacks",
         [](Mp4Options& o) {
             o.audioSampleRate = 44000;
             o.audioChannels = 1;
         },
         MediaErrorCode::InvalidArgument},
        {"no encoder", [](Mp4Options& o) { o.encoder = [] { return nullptr; }; },
         MediaErrorCode::EncoderMissing},
    };
    // Fresh options and a fresh recorder keep one case from affecting the next. EXPECT lets the
    // remaining cases run after a failure, and the trace names the one that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp4Options o = Small(16, 16);
        c.change(o);
        Mp4Recorder rec;
        MediaError e = rec.Start((dir / "x.mp4").string(), o);
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_FALSE(e.message.empty());
        EXPECT_FALSE(rec.started());
    }

    // The same recorder is used on purpose: after a failed Start it takes no frames, but a second
    // Start with a good path works.
    Mp4Recorder rec;
    EXPECT_EQ(rec.Start((dir / "none" / "x.mp4").string(), Small(16, 16)).code,
              MediaErrorCode::FolderMissing);
    EXPECT_EQ(rec.AddVideoFrame(Solid(16, 16, 0, 0, 0), 16, 16).code, MediaErrorCode::InvalidState);
    ASSERT_EQ(rec.Start((dir / "x.mp4").string(), Small(16, 16)).code, MediaErrorCode::None);
    // The buffer holds 16 × 16 × 4 = 1024 bytes, while 16 × 15 needs 960; a buffer that is too
    // large is refused as well.
    EXPECT_EQ(rec.AddVideoFrame(Solid(16, 16, 0, 0, 0), 16, 15).code,
              MediaErrorCode::InvalidArgument);
    // This recording has no audio track either, yet a null tap gives InvalidArgument, so the
    // argument is checked before the state.
    EXPECT_EQ(rec.AttachAudioTap(nullptr).code, MediaErrorCode::InvalidArgument);
    EXPECT_EQ(rec.AttachAudioTap(AudioMixer::CreateTap()).code,
              MediaErrorCode::InvalidState);  // no audio track
    // The folder must be empty after this: Cancel removes what the recording wrote, and the
    // refused starts above, which used the same file name, must have left nothing.
    rec.Cancel();
    EXPECT_TRUE(fs::is_empty(dir));

    Mp4Options o = Small(16, 16);
    o.audioSampleRate = 44100;
    o.audioChannels = 2;
    Mp4Recorder mismatch;
    // This one has an audio track, so the tap gets past the state check and is refused for its
    // rate.
    ASSERT_EQ(mismatch.Start((dir / "y.mp4").string(), o).code, MediaErrorCode::None);
    EXPECT_EQ(mismatch.AttachAudioTap(AudioMixer::CreateTap()).code,
              MediaErrorCode::InvalidArgument);  // 48 kHz tap
}

TEST_F(Mp4RecorderTest, CancelledAndEmptyRecordingsLeaveNoFile) {
    {
        // The scope ends without Finish or Cancel, so the destructor alone has to drop the
        // recording. The emptiness check at the end of the test covers this file too.
        Mp4Recorder rec;
        ASSERT_EQ(rec.Start((dir / "a.mp4").string(), Small(16, 16)).code, MediaErrorCode::None);
        for (int i = 0; i < 5; ++i) rec.AddVideoFrame(Solid(16, 16, 9, 9, 9), 16, 16);
        // Destroyed mid-recording.
    }
    Mp4Recorder empty;
    ASSERT_EQ(empty.Start((dir / "b.mp4").string(), Small(16, 16)).code, MediaErrorCode::None);
    // Finish itself accepts a recording without frames, as the helper expects; the InvalidArgument
    // error comes through the completion.
    auto outcome = FinishAndWait(empty);
    EXPECT_EQ(outcome.code(), MediaErrorCode::InvalidArgument);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
