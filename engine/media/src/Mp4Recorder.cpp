/*
 * Encodes RGBA frames and optional float audio into an MP4 file on a worker, using FFmpeg's
 * libraries. The calling thread validates, copies and queues; the jobs convert, encode and write,
 * keeping their encoders in State. Video sets the clock: audio waits until the frames already
 * encoded cover it, and at the end is cut or padded to the same length. Output goes to a temporary
 * file that gets its final name only when Complete succeeds. Start comes first, then frames and
 * audio, then Finish or Cancel; errors inside jobs surface in Finish's completion.
 */
#include "velk/media/Mp4Recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "FileOutput.h"
#include "SerialWorker.h"
#include "velk/audio/AudioMixer.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"

namespace velk::media {

namespace {

constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kMaxInputSide = 16384;

std::string AvErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

MediaError AvError(const std::string& what, int code) {
    return MakeError(MediaErrorCode::EncodeFailed, what + ": " + AvErrorText(code));
}

// The log level is global to the process, so it is set once and only lowered: a host that already
// chose a quieter level keeps it.
void QuietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    });
}

}  // namespace

// Later code leans on these ranges: the frame rate is a divisor in AudioAllowed, and the channel
// count divides the fifo size.
MediaError ValidateMp4Options(const Mp4Options& o) {
    if (EvenDimension(o.width) < 2 || EvenDimension(o.height) < 2 || o.width > kMaxSide ||
        o.height > kMaxSide)
        return MakeError(MediaErrorCode::InvalidArgument, "video size " + std::to_string(o.width) +
                                                              "x" + std::to_string(o.height) +
                                                              " is out of range");
    if (o.frameRate < 1 || o.frameRate > 240)
        return MakeError(MediaErrorCode::InvalidArgument, "frame rate must be 1..240");
    if (o.videoBitRate < 10'000 || o.videoBitRate > 400'000'000)
        return MakeError(MediaErrorCode::InvalidArgument, "video bit rate out of range");
    // Negated so that NaN, for which both comparisons are false, is refused too.
    if (!(o.keyFrameIntervalSeconds > 0 && o.keyFrameIntervalSeconds <= 60))
        return MakeError(MediaErrorCode::InvalidArgument,
                         "key-frame interval must be in (0, 60] seconds");
    // Either field set turns audio on, so 48000 Hz with 0 channels is an error and not a recording
    // without sound. This is also why Start can go by the sample rate alone.
    const bool audio = o.audioSampleRate != 0 || o.audioChannels != 0;
    if (audio) {
        if (o.audioSampleRate < 8000 || o.audioSampleRate > 96000)
            return MakeError(MediaErrorCode::InvalidArgument,
                             "audio sample rate must be 8000..96000");
        if (o.audioChannels < 1 || o.audioChannels > 2)
            return MakeError(MediaErrorCode::InvalidArgument, "audio channels must be 1 or 2");
        if (o.audioBitRate < 8'000 || o.audioBitRate > 512'000)
            return MakeError(MediaErrorCode::InvalidArgument, "audio bit rate out of range");
    }
    if (o.maxFrames == 0)
        return MakeError(MediaErrorCode::InvalidArgument, "frame limit must be positive");
    if (o.encoderThreads < 0 || o.encoderThreads > 64)
        return MakeError(MediaErrorCode::InvalidArgument, "encoder threads must be 0..64");
    return {};
}

// Works by lookup alone, so a missing encoder is reported before a file exists. A name can also
// match an audio encoder, hence the type test.
MediaError CheckMp4Encoders(const std::string& videoEncoder, bool withAudio) {
    const AVCodec* v = avcodec_find_encoder_by_name(videoEncoder.c_str());
    if (!v || v->type != AVMEDIA_TYPE_VIDEO)
        return MakeError(
            MediaErrorCode::EncoderMissing,
            "video encoder \"" + videoEncoder + "\" is not available in this codec library");
    if (withAudio && !avcodec_find_encoder(AV_CODEC_ID_AAC))
        return MakeError(MediaErrorCode::EncoderMissing,
                         "AAC audio encoder is not available in this codec library");
    if (!av_guess_format("mp4", nullptr, nullptr))
        return MakeError(MediaErrorCode::EncoderMissing,
                         "MP4 writer is not available in this format library");
    return {};
}

// Everything the recorder holds, split by thread. Start fills the options, paths and sizes and
// calls Open before the worker exists; from then on the encoders, fifo, videoEncoded and audioPts
// belong to the jobs, until Cancel has stopped them. Two things change hands while recording, each
// under its own mutex: the pool of frame buffers and the first failure.
struct Mp4Recorder::State {
    Mp4Options options;
    std::string path;
    std::string temp;
    uint32_t outW = 0, outH = 0;
    bool withAudio = false;
    bool started = false;
    bool finished = false;
    bool headerWritten = false;
    size_t frames = 0;                    // main thread: frames accepted
    std::shared_ptr<velk::AudioTap> tap;  // main thread
    std::vector<float> tapScratch;        // main thread

    // Worker side.
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    // Doubles as the next frame's pts, in units of 1 / frameRate, and as the video's length so
    // far, from which the audio limit is derived.
    int64_t videoEncoded = 0;
    int64_t audioPts = 0;     // sample frames handed to the audio encoder
    std::vector<float> fifo;  // interleaved samples waiting for a full encoder frame

    std::unique_ptr<SerialWorker> worker;
    // Frame buffers handed back by the worker once converted, so a recording does not allocate
    // (and fault in) megabytes per frame.
    std::mutex buffersMutex;
    std::vector<std::vector<uint8_t>> freeBuffers;

    std::vector<uint8_t> TakeBuffer() {
        std::lock_guard lock(buffersMutex);
        if (freeBuffers.empty()) return {};
        std::vector<uint8_t> b = std::move(freeBuffers.back());
        freeBuffers.pop_back();
        return b;
    }
    void GiveBack(std::vector<uint8_t> b) {
        std::lock_guard lock(buffersMutex);
        // Caps the pool: with maxQueuedFrames at 3, at most 5 buffers are kept and a further one
        // is freed.
        if (freeBuffers.size() < options.maxQueuedFrames + 2) freeBuffers.push_back(std::move(b));
    }
    std::mutex mutex;
    MediaError failure;

    ~State() { Release(true); }

    // Keeps the first failure and ignores later ones. Jobs ask Failed before doing any work, so
    // after an error the queue drains without encoding.
    void Fail(MediaError e) {
        std::lock_guard lock(mutex);
        if (failure.code == MediaErrorCode::None) failure = std::move(e);
    }
    bool Failed() {
        std::lock_guard lock(mutex);
        return failure.code != MediaErrorCode::None;
    }

    // Can run more than once, from Finish's job, Cancel and the destructor: each pointer freed
    // here is null afterwards, and the free calls accept that. The streams belong to fmt and go
    // with it. The file is closed before fmt is freed, which would not close it, and before the
    // removal, which some systems refuse for an open file.
    void Release(bool removeTemp) {
        if (sws) sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        if (removeTemp && !temp.empty()) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
        }
    }

    // Follows the order the header needs: encoders are opened first, because their parameters are
    // copied into the streams, and the header is written from those. On an error it returns at
    // once and leaves what exists to Start's Release.
    MediaError Open() {
        int rc = avformat_alloc_output_context2(&fmt, nullptr, "mp4", temp.c_str());
        if (rc < 0 || !fmt) return AvError("cannot make the MP4 writer", rc);

        const AVCodec* vc = avcodec_find_encoder_by_name(options.videoEncoder.c_str());
        video = avcodec_alloc_context3(vc);
        videoStream = avformat_new_stream(fmt, nullptr);
        if (!video || !videoStream)
            return MakeError(MediaErrorCode::EncodeFailed, "out of memory for the video encoder");
        video->width = static_cast<int>(outW);
        video->height = static_cast<int>(outH);
        video->time_base = AVRational{1, options.frameRate};
        video->framerate = AVRational{options.frameRate, 1};
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->bit_rate = options.videoBitRate;
        // Seconds become frames: 2 s at 30 fps gives 60. A very short interval, such as 0.01 s,
        // rounds to 0 and is raised to 1.
        video->gop_size = std::max(
            1, static_cast<int>(std::lround(options.keyFrameIntervalSeconds * options.frameRate)));
        // 0 leaves the number to the codec library and stays 0 through the min below. A request
        // for 16 on 8 cores becomes 8; when the core count is unknown (0) the request stands.
        video->thread_count = options.encoderThreads;
        if (const int cores = int(std::thread::hardware_concurrency()); cores > 0)
            video->thread_count = std::min(video->thread_count, cores);
        // Tags the stream with what swscale's default conversion produces, limited range and
        // BT.601 coefficients. Without matching tags a player may show shifted colours.
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT470BG;
        // MP4 keeps codec parameters in its header. The flag must be set before avcodec_open2,
        // which then puts them in extradata for the copy into codecpar.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* vopts = nullptr;
        if (!options.preset.empty()) av_dict_set(&vopts, "preset", options.preset.c_str(), 0);
        rc = avcodec_open2(video, vc, &vopts);
        // avcodec_open2 leaves options the encoder does not know in the dictionary instead of
        // failing, so it is freed either way.
        av_dict_free(&vopts);
        if (rc < 0) return AvError("cannot open the video encoder", rc);
        rc = avcodec_parameters_from_context(videoStream->codecpar, video);
        if (rc < 0) return AvError("cannot describe the video stream", rc);
        videoStream->time_base = video->time_base;

        if (withAudio) {
            const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
            audio = avcodec_alloc_context3(ac);
            audioStream = avformat_new_stream(fmt, nullptr);
            if (!audio || !audioStream)
                return MakeError(MediaErrorCode::EncodeFailed,
                                 "out of memory for the audio encoder");
            audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
            audio->sample_rate = options.audioSampleRate;
            av_channel_layout_default(&audio->ch_layout, options.audioChannels);
            audio->bit_rate = options.audioBitRate;
            audio->time_base = AVRational{1, options.audioSampleRate};
            if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
                audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            rc = avcodec_open2(audio, ac, nullptr);
            if (rc < 0) return AvError("cannot open the audio encoder", rc);
            rc = avcodec_parameters_from_context(audioStream->codecpar, audio);
            if (rc < 0) return AvError("cannot describe the audio stream", rc);
            audioStream->time_base = audio->time_base;
            audioFrame = av_frame_alloc();
            if (!audioFrame)
                return MakeError(MediaErrorCode::EncodeFailed, "out of memory for audio frames");
        }

        videoFrame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!videoFrame || !packet)
            return MakeError(MediaErrorCode::EncodeFailed, "out of memory for video frames");
        videoFrame->format = AV_PIX_FMT_YUV420P;
        videoFrame->width = video->width;
        videoFrame->height = video->height;
        rc = av_frame_get_buffer(videoFrame, 0);
        if (rc < 0) return AvError("cannot allocate a video frame", rc);

        rc = avio_open(&fmt->pb, temp.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0)
            return MakeError(MediaErrorCode::IoError,
                             "cannot create " + temp + ": " + AvErrorText(rc));
        AVDictionary* mopts = nullptr;
        // faststart moves the index to the front when the trailer is written, so playback can
        // begin before the whole file has arrived. The cost is a second pass over the file in
        // Complete.
        av_dict_set(&mopts, "movflags", "+faststart", 0);
        rc = avformat_write_header(fmt, &mopts);
        av_dict_free(&mopts);
        if (rc < 0) return AvError("cannot start the MP4 file", rc);
        headerWritten = true;
        return {};
    }

    // Writes out the packets the encoder has ready. It follows each send, as an encoder with full
    // output refuses more input. EAGAIN means it wants another frame first; EOF ends the flush
    // begun by sending null.
    MediaError Drain(AVCodecContext* ctx, AVStream* stream) {
        for (;;) {
            int rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return AvError("encoding failed", rc);
            if (ctx == video && packet->duration == 0) packet->duration = 1;
            // The muxer may have replaced the stream's time base while writing the header, so the
            // encoder's ticks are converted to whatever it is now.
            av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(fmt, packet);
            av_packet_unref(packet);
            if (rc < 0)
                return MakeError(MediaErrorCode::IoError,
                                 "cannot write the MP4 file: " + AvErrorText(rc));
        }
    }

    // Converts, sends, drains, then releases audio that was waiting for this frame. Trimming an
    // odd size just narrows the area read; the stride stays at the full w * 4, so a 641-pixel
    // frame is read 640 pixels a row, with 2564 bytes from one row to the next.
    MediaError EncodeVideo(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
        // A frame of the requested size loses its odd last row or column; other sizes are scaled.
        uint32_t srcW = w, srcH = h;
        if (w == options.width && h == options.height) {
            srcW = outW;
            srcH = outH;
        }
        sws = sws_getCachedContext(sws, static_cast<int>(srcW), static_cast<int>(srcH),
                                   AV_PIX_FMT_RGBA, static_cast<int>(outW), static_cast<int>(outH),
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws)
            return MakeError(MediaErrorCode::EncodeFailed, "cannot convert frames to yuv420p");
        // The encoder may still hold a reference to the previous frame's pixels; this gives the
        // frame a buffer of its own when that is so.
        int rc = av_frame_make_writable(videoFrame);
        if (rc < 0) return AvError("cannot reuse the video frame", rc);
        const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {static_cast<int>(w * 4), 0, 0, 0};
        sws_scale(sws, src, stride, 0, static_cast<int>(srcH), videoFrame->data,
                  videoFrame->linesize);
        // Timing comes from the count and not from a clock: pts 45 at 30 fps is shown at 1.5 s.
        videoFrame->pts = videoEncoded++;
        rc = avcodec_send_frame(video, videoFrame);
        if (rc < 0) return AvError("cannot encode a video frame", rc);
        if (MediaError e = Drain(video, videoStream); e.code != MediaErrorCode::None) return e;
        return EncodeAudio(AudioAllowed(videoEncoded), false);
    }

    // The sample frames that fit videoFrames, rounded to nearest in integers. At 44100 Hz and 24
    // fps one frame allows (88200 + 24) / 48 = 1838 and two allow 3675; working from the total
    // each time keeps rounding errors from adding up.
    int64_t AudioAllowed(int64_t videoFrames) const {
        return (videoFrames * options.audioSampleRate * 2 + options.frameRate) /
               (2 * options.frameRate);
    }

    // Encodes buffered audio up to `limit` sample frames in total; at the end the last frame
    // may be short.
    MediaError EncodeAudio(int64_t limit, bool last) {
        if (!audio) return {};
        const int ch = options.audioChannels;
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        size_t offset = 0;
        for (;;) {
            const int64_t buffered = static_cast<int64_t>((fifo.size() - offset) / ch);
            // Takes no more than is buffered and no more than the limit leaves. At 44100 Hz, 30
            // fps and 1024-sample frames the first video frame allows 1470: one audio frame goes
            // out and the other 446 wait for a later call.
            int64_t n = std::min<int64_t>(buffered, limit - audioPts);
            if (n <= 0) break;
            if (n < frameSize) {
                if (!last) break;
            } else {
                n = frameSize;
            }
            // An encoder without this capability must get a full last frame, so the rest is filled
            // with zeros. audioPts still advances by n, the real samples.
            const bool smallLast = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
            const int samples = (n < frameSize && !smallLast) ? frameSize : static_cast<int>(n);
            // Unref drops this side's hold on the last buffer and clears the fields too, so
            // format, rate, layout and size are set again each round.
            av_frame_unref(audioFrame);
            audioFrame->format = AV_SAMPLE_FMT_FLTP;
            audioFrame->sample_rate = audio->sample_rate;
            audioFrame->nb_samples = samples;
            int rc = av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
            if (rc >= 0) rc = av_frame_get_buffer(audioFrame, 0);
            if (rc < 0) return AvError("cannot allocate an audio frame", rc);
            for (int c = 0; c < ch; ++c) {
                auto* plane = reinterpret_cast<float*>(audioFrame->data[c]);
                for (int i = 0; i < samples; ++i)
                    plane[i] = i < n ? fifo[offset + static_cast<size_t>(i) * ch + c] : 0.0f;
            }
            audioFrame->pts = audioPts;
            audioPts += n;
            offset += static_cast<size_t>(n) * ch;
            rc = avcodec_send_frame(audio, audioFrame);
            if (rc < 0) return AvError("cannot encode audio", rc);
            if (MediaError e = Drain(audio, audioStream); e.code != MediaErrorCode::None) return e;
        }
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(offset));
        return {};
    }

    // The order is fixed: both encoders are flushed before the trailer, which completes the index,
    // and the file is closed before the rename, since a write error can show up as late as the
    // close.
    MediaError Complete() {
        if (audio) {
            // The audio lasts exactly as long as the video: pad with silence or drop the rest.
            const int64_t target = AudioAllowed(videoEncoded);
            const int ch = options.audioChannels;
            // Counts samples encoded plus those waiting. With 3 frames at 30 fps and 48000 Hz the
            // target is 4800; if 4096 are encoded and 904 wait, have is 5000 and the fifo is cut
            // to 704.
            const int64_t have = audioPts + static_cast<int64_t>(fifo.size() / ch);
            if (have < target)
                fifo.resize(fifo.size() + static_cast<size_t>(target - have) * ch, 0.0f);
            else if (have > target)
                fifo.resize(static_cast<size_t>(std::max<int64_t>(0, target - audioPts)) * ch);
            if (MediaError e = EncodeAudio(target, true); e.code != MediaErrorCode::None) return e;
            int rc = avcodec_send_frame(audio, nullptr);
            if (rc < 0) return AvError("cannot finish audio", rc);
            if (MediaError e = Drain(audio, audioStream); e.code != MediaErrorCode::None) return e;
        }
        int rc = avcodec_send_frame(video, nullptr);
        if (rc < 0) return AvError("cannot finish video", rc);
        if (MediaError e = Drain(video, videoStream); e.code != MediaErrorCode::None) return e;
        rc = av_write_trailer(fmt);
        if (rc < 0)
            return MakeError(MediaErrorCode::IoError,
                             "cannot finish the MP4 file: " + AvErrorText(rc));
        rc = avio_closep(&fmt->pb);
        if (rc < 0)
            return MakeError(MediaErrorCode::IoError,
                             "cannot close the MP4 file: " + AvErrorText(rc));
        std::error_code ec;
        std::filesystem::rename(temp, path, ec);
        if (ec) return MakeError(MediaErrorCode::IoError, "cannot rename into " + path);
        // The file now has its final name, so Release must find nothing to delete.
        temp.clear();
        return {};
    }
};

Mp4Recorder::Mp4Recorder() : _state(std::make_shared<State>()) {}

// A recorder dropped while recording is cancelled, which deletes the temporary file. After Finish
// that is skipped, and only the worker is closed.
Mp4Recorder::~Mp4Recorder() {
    if (_state->started && !_state->finished) Cancel();
    if (_state->worker) _state->worker->Close();
}

// All checks come before Open, so a refused start leaves no file. started is set only after Open
// succeeded; a failed start is released and may be tried again. The worker is made last, so Open
// needs no locking.
MediaError Mp4Recorder::Start(const std::string& path, const Mp4Options& options) {
    auto& s = *_state;
    if (s.started) return MakeError(MediaErrorCode::InvalidState, "recorder already started");
    if (MediaError e = ValidateMp4Options(options); e.code != MediaErrorCode::None) return e;
    const bool withAudio = options.audioSampleRate != 0;
    if (MediaError e = CheckMp4Encoders(options.videoEncoder, withAudio);
        e.code != MediaErrorCode::None)
        return e;
    if (MediaError e = CheckOutputPath(path); e.code != MediaErrorCode::None) return e;
    QuietLibraries();
    s.options = options;
    s.path = path;
    s.temp = TemporaryPathFor(path);
    s.outW = EvenDimension(options.width);
    s.outH = EvenDimension(options.height);
    s.withAudio = withAudio;
    if (MediaError e = s.Open(); e.code != MediaErrorCode::None) {
        s.Release(true);
        return e;
    }
    s.started = true;
    s.worker = std::make_unique<SerialWorker>(options.maxQueuedFrames);
    return {};
}

// From here on AddVideoFrame and Finish pull from the tap. Nothing here resamples or remixes, so
// rate and channels must match exactly. A second call replaces the earlier tap.
MediaError Mp4Recorder::AttachAudioTap(std::shared_ptr<AudioTap> tap) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    if (!tap) return MakeError(MediaErrorCode::InvalidArgument, "no audio tap");
    if (!s.withAudio)
        return MakeError(MediaErrorCode::InvalidState, "recording has no audio track");
    if (tap->sampleRate() != s.options.audioSampleRate ||
        tap->channels() != s.options.audioChannels)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "audio tap delivers " + std::to_string(tap->sampleRate()) + " Hz, " +
                             std::to_string(tap->channels()) + " channels; the recording wants " +
                             std::to_string(s.options.audioSampleRate) + " Hz, " +
                             std::to_string(s.options.audioChannels));
    s.tap = std::move(tap);
    return {};
}

namespace {
// Moves what the tap holds into the recording. Pull may deliver fewer frames than available said,
// so the span covers only what arrived: 800 stereo frames are 1600 floats. scratch can be reused
// between calls because AddAudio copies it.
void PullTap(Mp4Recorder& recorder, const std::shared_ptr<AudioTap>& tap,
             std::vector<float>& scratch) {
    if (!tap) return;
    const size_t frames = tap->available();
    if (frames == 0) return;
    scratch.resize(frames * static_cast<size_t>(tap->channels()));
    const size_t got = tap->Pull(scratch, frames);
    recorder.AddAudio(
        std::span<const float>(scratch.data(), got * static_cast<size_t>(tap->channels())), got);
}
}  // namespace

// Returning no error means the frame was accepted, not encoded: encoder failures reach the caller
// through Finish's completion. The pixels are copied, so the span need only last for the call.
MediaError Mp4Recorder::AddVideoFrame(std::span<const uint8_t> rgba, uint32_t width,
                                      uint32_t height) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    if (width < 2 || height < 2 || width > kMaxInputSide || height > kMaxInputSide ||
        rgba.size() != size_t(width) * height * 4)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "video frame of " + std::to_string(width) + "x" + std::to_string(height) +
                             " with " + std::to_string(rgba.size()) + " bytes is not RGBA");
    if (s.frames >= s.options.maxFrames)
        return MakeError(
            MediaErrorCode::InvalidArgument,
            "recording limit of " + std::to_string(s.options.maxFrames) + " frames reached");
    // Audio is queued ahead of the frame, so its samples are in the fifo when EncodeVideo raises
    // the audio limit.
    PullTap(*this, s.tap, s.tapScratch);
    ++s.frames;
    // A plain pointer, since a shared_ptr in a queued job would make State own itself through its
    // worker. State must therefore outlive the jobs.
    State* st = _state.get();
    std::vector<uint8_t> pixels = s.TakeBuffer();
    pixels.assign(rgba.begin(), rgba.end());
    s.worker->Push([st, pixels = std::move(pixels), width, height]() mutable {
        if (st->Failed()) return;
        if (MediaError e = st->EncodeVideo(pixels, width, height); e.code != MediaErrorCode::None)
            st->Fail(e);
        st->GiveBack(std::move(pixels));
    });
    return {};
}

// A frame is one sample per channel, so 100 stereo frames are 200 floats. Audio may run ahead of
// the video: before the first video frame the limit is 0 and everything waits in the fifo.
MediaError Mp4Recorder::AddAudio(std::span<const float> interleaved, size_t frames) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    if (!s.withAudio)
        return MakeError(MediaErrorCode::InvalidState, "recording has no audio track");
    if (interleaved.size() != frames * static_cast<size_t>(s.options.audioChannels))
        return MakeError(MediaErrorCode::InvalidArgument,
                         "audio holds " + std::to_string(interleaved.size()) + " samples, not " +
                             std::to_string(frames) + " frames");
    if (frames == 0) return {};
    State* st = _state.get();
    s.worker->Push([st, samples = std::vector<float>(interleaved.begin(), interleaved.end())] {
        if (st->Failed()) return;
        st->fifo.insert(st->fifo.end(), samples.begin(), samples.end());
        if (MediaError e = st->EncodeAudio(st->AudioAllowed(st->videoEncoded), false);
            e.code != MediaErrorCode::None)
            st->Fail(e);
    });
    return {};
}

MediaError Mp4Recorder::Finish(Completion completion) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    // The last pull must come before finished is set, as AddAudio refuses samples after that.
    PullTap(*this, s.tap, s.tapScratch);
    s.tap.reset();
    s.finished = true;
    State* st = _state.get();
    const bool empty = s.frames == 0;
    // Whoever waits for the file waits on the virtual clock: it holds from here until the
    // completion ran on the main thread (or the worker dropped the job on Cancel).
    s.worker->PushLast(
        [st, empty, completion = std::move(completion), hold = PendingWork::Begin()]() mutable {
            MediaError e;
            {
                std::lock_guard lock(st->mutex);
                e = st->failure;
            }
            if (e.code == MediaErrorCode::None && empty)
                e = MakeError(MediaErrorCode::InvalidArgument, "recording has no video frames");
            // Skipped after an earlier failure, in which case Release deletes the unfinished file.
            if (e.code == MediaErrorCode::None) e = st->Complete();
            // Comes before the outcome is posted, so the completion finds the encoders freed and
            // the file closed.
            st->Release(true);
            PostOutcome(std::move(completion), e, st->path, std::move(hold));
        });
    return {};
}

// Stopping the worker comes first because Release frees what the jobs use. Once Complete has
// renamed the file this deletes nothing, as temp is empty then.
void Mp4Recorder::Cancel() {
    auto& s = *_state;
    if (!s.started) return;
    if (s.worker) s.worker->Stop();
    s.tap.reset();
    s.Release(true);
    s.finished = true;
}

bool Mp4Recorder::started() const {
    return _state->started;
}
// True as soon as Finish has been accepted, which can be before the file is complete.
bool Mp4Recorder::finished() const {
    return _state->finished;
}
size_t Mp4Recorder::frameCount() const {
    return _state->frames;
}
// The encoded size, made even, so it can be one less than the size asked for; 0 before Start.
uint32_t Mp4Recorder::width() const {
    return _state->outW;
}
uint32_t Mp4Recorder::height() const {
    return _state->outH;
}
const std::string& Mp4Recorder::path() const {
    return _state->path;
}

}  // namespace velk::media
