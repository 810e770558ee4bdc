/*
 * Records RGBA frames and optional float audio into an MP4 file, with conversion, encoding and
 * writing done off the calling thread. The public methods check their arguments on the main
 * thread, copy the data and push jobs to one serial worker, which converts pictures to I420, runs
 * the encoders and feeds the writer. Because the jobs run one at a time in push order, the
 * encoder-side fields of the shared state need no lock; only the first failure and the buffer pool
 * are guarded. Calls go Start, then frames and audio in any mix, then Finish or Cancel. A failure
 * inside a job does not come back from the call that queued it: later jobs skip their work and
 * Finish reports it through its completion.
 */
#include "velk/media/Mp4Recorder.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "AacEncoder.h"
#include "FileOutput.h"
#include "Mp4Writer.h"
#include "SerialWorker.h"
#include "velk/audio/AudioMixer.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"

namespace velk::media {

namespace {

constexpr uint32_t kMaxSide = 8192;
// Incoming frames may be larger than the biggest output side, since EncodeVideo scales them down.
// At this limit a row is 65536 bytes, so the stride still fits the int that libyuv takes.
constexpr uint32_t kMaxInputSide = 16384;

// One I420 picture with its planes in one buffer.
struct Planes {
    uint32_t width = 0, height = 0;
    // Y first, then U, then V, without padding. Resize may move the buffer, so plane pointers must
    // be taken again after it.
    std::vector<uint8_t> bytes;
    void Resize(uint32_t w, uint32_t h) {
        width = w;
        height = h;
        // Chroma sides round up, so odd sizes keep their last column and row. A 5x3 picture takes
        // 15 + 2 * 3 * 2 = 27 bytes, with U at offset 15 and V at 21.
        bytes.resize(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
    }
    int strideY() const { return static_cast<int>(width); }
    int strideC() const { return static_cast<int>((width + 1) / 2); }
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return y() + size_t(width) * height; }
    uint8_t* v() { return u() + size_t(strideC()) * ((height + 1) / 2); }
};

}  // namespace

// Returns an error with code None when the options can be used. Start relies on these ranges
// later: a positive frame rate, for example, is the divisor in AudioAllowed.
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
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(o.keyFrameIntervalSeconds > 0 && o.keyFrameIntervalSeconds <= 60))
        return MakeError(MediaErrorCode::InvalidArgument,
                         "key-frame interval must be in (0, 60] seconds");
    // Either value being set asks for audio, and then both must be valid: 2 channels with a rate
    // of 0 fails on the rate. After this check a non-zero rate alone tells Start that there is an
    // audio track.
    const bool audio = o.audioSampleRate != 0 || o.audioChannels != 0;
    if (audio) {
        static const int kRates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000};
        if (std::find(std::begin(kRates), std::end(kRates), o.audioSampleRate) == std::end(kRates))
            return MakeError(MediaErrorCode::InvalidArgument,
                             "audio sample rate must be one of AAC's, 8000..96000 Hz");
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

// Everything a recording owns, split by thread. The worker-side members are touched by the main
// thread only while no job can be running: in Start before the worker exists, and in Cancel after
// it was stopped. Jobs hold a plain pointer to this object, so the worker must be closed before
// the object goes away.
struct Mp4Recorder::State {
    Mp4Options options;
    std::string path;
    uint32_t outW = 0, outH = 0;
    int keyFrameInterval = 60;
    bool withAudio = false;
    bool started = false;
    bool finished = false;
    // Counted when a frame is queued, so it can run ahead of videoEncoded, which the worker
    // advances.
    size_t frames = 0;                    // main thread: frames accepted
    std::shared_ptr<velk::AudioTap> tap;  // main thread
    std::vector<float> tapScratch;        // main thread

    // Worker side.
    std::unique_ptr<VideoEncoder> video;
    std::unique_ptr<AacEncoder> audio;
    Mp4Writer writer;
    Planes source, scaled;
    // Also the index given to the next frame, and the clock that decides how much audio may be
    // encoded.
    int64_t videoEncoded = 0;  // frames handed to the video encoder
    // Counts real samples only, not the silence that fills up a last short frame; aacFrames counts
    // whole encoder frames instead.
    int64_t audioPts = 0;      // sample frames handed to the audio encoder
    int64_t aacFrames = 0;     // encoder frames, silence after the end included
    std::vector<float> fifo;   // interleaved samples waiting for a full encoder frame
    std::vector<float> audioFrame;
    std::vector<uint8_t> aac;
    // The encoder's callback returns nothing, so TakeUnit leaves the writer's error here and the
    // code that called the encoder checks it afterwards.
    MediaError outputError;  // the first bad unit the video encoder handed out

    std::unique_ptr<SerialWorker> worker;
    // Frame buffers handed back by the worker once converted, so a recording does not allocate
    // (and fault in) megabytes per frame.
    std::mutex buffersMutex;
    std::vector<std::vector<uint8_t>> freeBuffers;

    // Runs on the main thread while GiveBack runs on the worker, hence the lock. An empty pool
    // yields an empty vector, which the caller's assign then allocates.
    std::vector<uint8_t> TakeBuffer() {
        std::lock_guard lock(buffersMutex);
        if (freeBuffers.empty()) return {};
        std::vector<uint8_t> b = std::move(freeBuffers.back());
        freeBuffers.pop_back();
        return b;
    }
    void GiveBack(std::vector<uint8_t> b) {
        std::lock_guard lock(buffersMutex);
        // Buffers beyond this count are simply freed, so a burst of frames does not keep its
        // memory for the rest of the recording.
        if (freeBuffers.size() < options.maxQueuedFrames + 2) freeBuffers.push_back(std::move(b));
    }
    std::mutex mutex;
    MediaError failure;

    ~State() { Release(); }

    // Keeps the first failure only; later ones are usually consequences of it and would hide the
    // cause.
    void Fail(MediaError e) {
        std::lock_guard lock(mutex);
        if (failure.code == MediaErrorCode::None) failure = std::move(e);
    }
    bool Failed() {
        std::lock_guard lock(mutex);
        return failure.code != MediaErrorCode::None;
    }

    // Can be called repeatedly: after a failed Start, at the end of the Finish job, from Cancel
    // and from the destructor. After a successful writer.Finish the writer has forgotten its
    // paths, so the Abort here does not touch the finished file.
    void Release() {
        video.reset();
        audio.reset();
        writer.Abort();
    }

    // Opens the encoders first and the output last, so an encoder that cannot be opened leaves no
    // file behind. It may return with some parts open; Start calls Release in that case.
    MediaError Open() {
        video = options.encoder ? options.encoder() : CreateVideoEncoder();
        if (!video)
            return MakeError(MediaErrorCode::EncoderMissing, "no video encoder to record with");
        VideoEncoderSettings vs;
        vs.width = outW;
        vs.height = outH;
        vs.frameRate = options.frameRate;
        vs.bitRate = options.videoBitRate;
        vs.keyFrameInterval = keyFrameInterval;
        vs.threads = options.encoderThreads;
        if (MediaError e = video->Open(vs); e.code != MediaErrorCode::None) return e;
        Mp4AudioTrack track;
        if (withAudio) {
            audio = std::make_unique<AacEncoder>();
            if (MediaError e = audio->Open(options.audioSampleRate, options.audioChannels,
                                           options.audioBitRate);
                e.code != MediaErrorCode::None)
                return e;
            track.sampleRate = options.audioSampleRate;
            track.channels = options.audioChannels;
            track.bitRate = options.audioBitRate;
            // The decoder configuration is read from the opened encoder, so this has to come after
            // audio->Open.
            track.decoderConfig = audio->DecoderConfig();
            track.frameSize = AacEncoder::kFrameSize;
            track.priming = AacEncoder::kPriming;
        }
        return writer.Open(path, Mp4VideoTrack{outW, outH, options.frameRate},
                           withAudio ? &track : nullptr);
    }

    void TakeUnit(const EncodedVideo& unit) {
        // After a bad unit the rest are dropped, so the writer does not go on past a gap and the
        // first error is the one reported.
        if (outputError.code != MediaErrorCode::None) return;
        outputError = writer.AddVideo(unit.annexB, unit.index, unit.keyFrame);
    }

    // Worker only. Converts one picture, encodes it and then releases the audio that the longer
    // video now covers. The encoder may hand out zero or more units during the call, and not
    // necessarily the one for this frame, which is why the units carry their own index.
    MediaError EncodeVideo(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
        // RGBA bytes are libyuv's "ABGR" (a little-endian word read from the top).
        const bool crop =
            width >= outW && height >= outH && width - outW <= 1 && height - outH <= 1;
        // A picture that exceeds the output by at most one pixel per side is cropped, because
        // scaling would blur it for nothing. With a 1920x1080 output, 1921x1081 is cropped, while
        // 1922x1080 and 1919x1080 are scaled. The size comparisons come first so that the unsigned
        // subtractions cannot wrap.
        Planes* picture = &source;
        if (crop) {
            source.Resize(outW, outH);
        } else {
            source.Resize(width, height);
        }
        const uint32_t w = crop ? outW : width, h = crop ? outH : height;
        // The source stride stays that of the full input width even when cropping; only the
        // converted width and height shrink, which skips the extra column and row.
        if (libyuv::ABGRToI420(rgba.data(), static_cast<int>(width) * 4, source.y(),
                               source.strideY(), source.u(), source.strideC(), source.v(),
                               source.strideC(), static_cast<int>(w), static_cast<int>(h)) != 0)
            return MakeError(MediaErrorCode::EncodeFailed, "colour conversion failed");
        if (!crop) {
            scaled.Resize(outW, outH);
            if (libyuv::I420Scale(
                    source.y(), source.strideY(), source.u(), source.strideC(), source.v(),
                    source.strideC(), static_cast<int>(width), static_cast<int>(height), scaled.y(),
                    scaled.strideY(), scaled.u(), scaled.strideC(), scaled.v(), scaled.strideC(),
                    static_cast<int>(outW), static_cast<int>(outH), libyuv::kFilterBox) != 0)
                return MakeError(MediaErrorCode::EncodeFailed, "scaling failed");
            picture = &scaled;
        }
        VideoFrame f;
        f.y = picture->y();
        f.u = picture->u();
        f.v = picture->v();
        f.strideY = picture->strideY();
        f.strideU = f.strideV = picture->strideC();
        f.width = outW;
        f.height = outH;
        f.index = videoEncoded;
        // The first frame has index 0 and is therefore requested as a key frame, which the writer
        // insists on. With an interval of 60 the next ones are 60 and 120.
        f.keyFrame = videoEncoded % keyFrameInterval == 0;
        if (MediaError e = video->Encode(f, [this](const EncodedVideo& u) { TakeUnit(u); });
            e.code != MediaErrorCode::None)
            return e;
        // Encode itself can succeed while the writer refused a unit it delivered.
        if (outputError.code != MediaErrorCode::None) return outputError;
        ++videoEncoded;
        if (withAudio) return EncodeAudio(AudioAllowed(videoEncoded), false);
        return {};
    }

    // Number of audio sample frames that last as long as `videoFrames` pictures, rounded to
    // nearest. It is computed from the total each time, so rounding does not add up: at 44100 Hz
    // and 24 fps one picture is 1837.5 samples, giving (88200 + 24) / 48 = 1838, and two give
    // exactly 3675.
    int64_t AudioAllowed(int64_t videoFrames) const {
        return (videoFrames * options.audioSampleRate * 2 + options.frameRate) /
               (2 * options.frameRate);
    }

    // Encodes buffered audio up to `limit` sample frames in total, in whole encoder frames; at
    // the end the last one is padded with silence.
    MediaError EncodeAudio(int64_t limit, bool last) {
        if (!audio) return {};
        const int ch = options.audioChannels;
        const int frameSize = AacEncoder::kFrameSize;
        size_t offset = 0;
        for (;;) {
            const int64_t buffered = static_cast<int64_t>((fifo.size() - offset) / ch);
            // Audio is held back at the video's position, which keeps the two tracks interleaved
            // in the file. At 48000 Hz and 30 fps with a frame size of 1024, the first picture
            // allows 1600 samples and one frame goes out; the second allows 3200 and two more
            // follow, 3072 in total.
            int64_t n = std::min<int64_t>(buffered, limit - audioPts);
            if (n <= 0) break;
            if (n < frameSize) {
                if (!last) break;
            } else {
                n = frameSize;
            }
            // Filled with zeros first, so a short last frame ends in silence.
            audioFrame.assign(size_t(frameSize) * size_t(ch), 0.0f);
            std::copy(fifo.begin() + static_cast<std::ptrdiff_t>(offset),
                      fifo.begin() + static_cast<std::ptrdiff_t>(offset + size_t(n) * ch),
                      audioFrame.begin());
            audioPts += n;
            offset += static_cast<size_t>(n) * ch;
            if (MediaError e = WriteAudioFrame(); e.code != MediaErrorCode::None) return e;
        }
        // Consumed samples are removed once after the loop rather than per frame, which would
        // shift the rest of the buffer every time.
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(offset));
        return {};
    }

    MediaError WriteAudioFrame() {
        // Counted even when the encoder returns nothing yet, because Complete needs to know how
        // much was fed in, not how much came out.
        ++aacFrames;
        if (MediaError e = audio->Encode(audioFrame, aac); e.code != MediaErrorCode::None) return e;
        if (aac.empty()) return {};
        return writer.AddAudio(aac);
    }

    // Ends both tracks on the worker: audio is brought to its final length and encoded, the video
    // encoder is drained, then the file is put together. Finish has to come last, since Flush can
    // still add video samples. Without audio the target stays 0.
    MediaError Complete() {
        int64_t target = 0;
        if (audio) {
            // The audio lasts exactly as long as the video: pad with silence or drop the rest.
            target = AudioAllowed(videoEncoded);
            const int ch = options.audioChannels;
            // The fifo starts at sample audioPts, so this sum is all the audio received so far.
            // Cutting to the target therefore leaves target - audioPts samples in the fifo.
            const int64_t have = audioPts + static_cast<int64_t>(fifo.size() / ch);
            if (have < target)
                fifo.resize(fifo.size() + static_cast<size_t>(target - have) * ch, 0.0f);
            else if (have > target)
                fifo.resize(static_cast<size_t>(std::max<int64_t>(0, target - audioPts)) * ch);
            if (MediaError e = EncodeAudio(target, true); e.code != MediaErrorCode::None) return e;
            // Silence pushes the encoder's delay out, so the last samples are in the file.
            while (aacFrames * AacEncoder::kFrameSize < target + AacEncoder::kPriming) {
                audioFrame.assign(size_t(AacEncoder::kFrameSize) * size_t(ch), 0.0f);
                if (MediaError e = WriteAudioFrame(); e.code != MediaErrorCode::None) return e;
            }
        }
        if (MediaError e = video->Flush([this](const EncodedVideo& u) { TakeUnit(u); });
            e.code != MediaErrorCode::None)
            return e;
        if (outputError.code != MediaErrorCode::None) return outputError;
        return writer.Finish(videoEncoded, target);
    }
};

Mp4Recorder::Mp4Recorder() : _state(std::make_shared<State>()) {}

// A recording that was neither finished nor cancelled is thrown away. The worker is closed while
// the state still exists, because queued jobs point into it.
Mp4Recorder::~Mp4Recorder() {
    if (_state->started && !_state->finished) Cancel();
    if (_state->worker) _state->worker->Close();
}

// Does its work on the calling thread, so that a bad path or a missing encoder is reported at
// once. After an error `started` is still false and Start may be called again; after success it
// may not, even when the recording has ended.
MediaError Mp4Recorder::Start(const std::string& path, const Mp4Options& options) {
    auto& s = *_state;
    if (s.started) return MakeError(MediaErrorCode::InvalidState, "recorder already started");
    if (MediaError e = ValidateMp4Options(options); e.code != MediaErrorCode::None) return e;
    const bool withAudio = options.audioSampleRate != 0;
    if (MediaError e = CheckOutputPath(path); e.code != MediaErrorCode::None) return e;
    s.options = options;
    s.path = path;
    // Rounded to whole frames: 0.5 s at 25 fps is 12.5 and becomes 13. The lower bound of 1
    // matters for very short intervals, since 0.001 s at 30 fps rounds to 0 and EncodeVideo
    // divides by this value.
    s.keyFrameInterval = std::max(
        1, static_cast<int>(std::lround(options.keyFrameIntervalSeconds * options.frameRate)));
    s.outW = EvenDimension(options.width);
    s.outH = EvenDimension(options.height);
    s.withAudio = withAudio;
    if (MediaError e = s.Open(); e.code != MediaErrorCode::None) {
        s.Release();
        return e;
    }
    s.started = true;
    s.worker = std::make_unique<SerialWorker>(options.maxQueuedFrames);
    return {};
}

// From here on the tap is drained whenever a video frame is accepted and once more in Finish. A
// second call replaces the earlier tap.
MediaError Mp4Recorder::AttachAudioTap(std::shared_ptr<AudioTap> tap) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    if (!tap) return MakeError(MediaErrorCode::InvalidArgument, "no audio tap");
    if (!s.withAudio)
        return MakeError(MediaErrorCode::InvalidState, "recording has no audio track");
    // Tap samples go into the track unconverted, so another rate would change pitch and length,
    // and another channel count would mix up the interleaving.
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
void PullTap(Mp4Recorder& recorder, const std::shared_ptr<AudioTap>& tap,
             std::vector<float>& scratch) {
    if (!tap) return;
    const size_t frames = tap->available();
    if (frames == 0) return;
    scratch.resize(frames * static_cast<size_t>(tap->channels()));
    // Pull may deliver less than was available a moment ago, so only `got` frames of the scratch
    // buffer are passed on.
    const size_t got = tap->Pull(scratch, frames);
    recorder.AddAudio(
        std::span<const float>(scratch.data(), got * static_cast<size_t>(tap->channels())), got);
}
}  // namespace

// Copies the pixels, so the caller may reuse its buffer as soon as this returns. A successful
// return means only that the frame was queued. The recorder takes no time stamps: each accepted
// frame lasts 1 / frameRate seconds.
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
    // The tap is emptied only after the frame passed its checks, and before the frame is queued,
    // so the sound is already in the fifo when the encoded picture raises the audio limit.
    PullTap(*this, s.tap, s.tapScratch);
    ++s.frames;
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

// Samples may arrive ahead of the pictures: they wait in the fifo until the video reaches them.
// What lies beyond the video's end is cut off in Complete.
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

// Returns once the last job is queued. A None result means only that finishing has begun; the
// outcome of the file reaches `completion`.
MediaError Mp4Recorder::Finish(Completion completion) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "recorder is not recording");
    // Has to run before `finished` is set, because AddAudio refuses samples afterwards and the
    // tail of the sound would be lost.
    PullTap(*this, s.tap, s.tapScratch);
    s.tap.reset();
    s.finished = true;
    State* st = _state.get();
    // Taken by value here, since `frames` belongs to the main thread and the job runs on the
    // worker.
    const bool empty = s.frames == 0;
    // Whoever waits for the file waits on the virtual clock: it holds from here until the
    // completion ran on the main thread (or the worker dropped the job on Cancel).
    s.worker->PushLast(
        [st, empty, completion = std::move(completion), hold = PendingWork::Begin()]() mutable {
            MediaError e;
            {
                std::lock_guard lock(st->mutex);
                // An earlier failure wins over the empty-recording error, and either one skips
                // Complete. Release then deletes the partial files before the outcome is posted.
                e = st->failure;
            }
            if (e.code == MediaErrorCode::None && empty)
                e = MakeError(MediaErrorCode::InvalidArgument, "recording has no video frames");
            if (e.code == MediaErrorCode::None) e = st->Complete();
            st->Release();
            PostOutcome(std::move(completion), e, st->path, std::move(hold));
        });
    return {};
}

void Mp4Recorder::Cancel() {
    auto& s = *_state;
    if (!s.started) return;
    // The worker has to stop before Release, since a running job uses the encoders and the writer
    // that Release destroys.
    if (s.worker) s.worker->Stop();
    s.tap.reset();
    s.Release();
    s.finished = true;
}

bool Mp4Recorder::started() const {
    return _state->started;
}
bool Mp4Recorder::finished() const {
    return _state->finished;
}
// Frames accepted so far, which includes those still waiting in the queue.
size_t Mp4Recorder::frameCount() const {
    return _state->frames;
}
// The encoded size, which can be one less than the requested one; 0 until Start has set it.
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
