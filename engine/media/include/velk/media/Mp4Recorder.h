#pragma once
// MP4 recording: RGBA8 video frames at a fixed frame rate (H.264 through a VideoEncoder, I420)
// and optional interleaved float audio (AAC-LC), written as an MP4 whose index sits at the front
// (playable while it streams). Frames and audio are handed over on the main thread and encoded on
// the recorder's worker thread; the finished file's path (or the error) is queued back to the main
// thread through the Dispatcher.
//
// Audio can come from a mixer tap (velk/audio): the recorder pulls what the tap holds with
// every video frame and at Finish, and pads with silence or trims so the audio lasts exactly
// as long as the video.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "velk/media/MediaResult.h"
#include "velk/media/VideoEncoder.h"

namespace velk {
class AudioTap;
}

namespace velk::media {

struct Mp4Options {
    /// Output size; odd values are rounded down to even (the colour planes are half size).
    uint32_t width = 0;
    uint32_t height = 0;
    int frameRate = 30;
    int64_t videoBitRate = 10'000'000;
    double keyFrameIntervalSeconds = 2.0;
    /// 0 records no audio track.
    int audioSampleRate = 0;
    int audioChannels = 0;
    int64_t audioBitRate = 64'000;
    /// Makes the recording's video encoder (empty: the process's, see SetVideoEncoderFactory).
    VideoEncoderFactory encoder;
    /// Encoder threads at most (0: as many as help, up to the machine's hardware threads). The
    /// file's bytes do not depend on it.
    int encoderThreads = 0;
    /// Frames waiting for the worker before AddVideoFrame waits for it (bounds memory).
    size_t maxQueuedFrames = 4;
    /// Frames accepted by one recording.
    size_t maxFrames = 30 * 60 * 10;
};

/// The even output size for a requested size.
inline uint32_t EvenDimension(uint32_t v) {
    return v & ~1u;
}

/// Checks sizes, rates and audio settings.
MediaError ValidateMp4Options(const Mp4Options& options);

class Mp4Recorder {
public:
    using Completion = std::function<void(Result<std::string>)>;

    Mp4Recorder();
    ~Mp4Recorder();
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;

    /// Checks the options, the encoders and the output folder, opens the encoders and starts
    /// the worker. Nothing appears at `path` until the recording is finished.
    MediaError Start(const std::string& path, const Mp4Options& options);
    /// Pulls the recording's audio from `tap` (its rate and channels must match the options).
    MediaError AttachAudioTap(std::shared_ptr<AudioTap> tap);
    /// One video frame of `width` × `height` RGBA pixels, rows from the top. A frame of the
    /// requested size is cropped to the even output size; other sizes are scaled to it.
    MediaError AddVideoFrame(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
    /// Interleaved samples: `frames` × audioChannels floats in -1..1.
    MediaError AddAudio(std::span<const float> interleaved, size_t frames);
    /// Ends the recording; `completion` gets the path later on the main thread, and the
    /// virtual clock holds until it has (PendingWork).
    MediaError Finish(Completion completion);
    /// Stops at once: nothing is written, no completion.
    void Cancel();

    bool started() const;
    bool finished() const;
    size_t frameCount() const;
    /// The output size after rounding.
    uint32_t width() const;
    uint32_t height() const;
    const std::string& path() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace velk::media
