#pragma once
// The mixer: renders every playing audio source into one interleaved float stream at a fixed
// rate (48 kHz stereo unless configured), advancing exactly as much as frame time advances
// (the number of frames rendered by frame time t is round(t × rate)). Taps receive the mixed
// stream (or one source's sound) sample for sample, so a video recorder can pull the audio
// that belongs to each video frame. Runs in FrameLoop::Phase::LateUpdate of the current
// frame loop, after microphones have delivered the frame's input; main thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "velk/core/Object.h"

namespace velk {

class AudioOutput;
class AudioSource;

class AudioTap {
public:
    /// Sample frames waiting to be pulled.
    size_t available() const { return _buffer.size() / static_cast<size_t>(_channels); }
    /// Moves up to `frames` frames into `out` (which holds at least frames × channels floats);
    /// returns the frames moved.
    size_t Pull(std::span<float> out, size_t frames);
    /// Frames dropped because nobody pulled them within the buffer limit.
    uint64_t overflowFrames() const { return _overflow; }
    int channels() const { return _channels; }
    int sampleRate() const { return _rate; }
    /// Frames delivered since the tap was made.
    uint64_t deliveredFrames() const { return _delivered; }
    void set_maxBufferedSeconds(double s) { _maxSeconds = s > 0 ? s : _maxSeconds; }

    // Internal: fed by the mixer.
    AudioTap(int channels, int rate, AudioSource* source, bool muteSource);
    void Push(const float* data, size_t frames);
    AudioSource* source() const;
    bool mutesSource() const { return _muteSource; }
    bool sourceTap() const { return _sourceTap; }

private:
    int _channels;
    int _rate;
    Ref<AudioSource> _source;
    bool _sourceTap;
    bool _muteSource;
    double _maxSeconds = 30;
    uint64_t _overflow = 0;
    uint64_t _delivered = 0;
    std::deque<float> _buffer;
};

class AudioMixer {
public:
    static int sampleRate();
    static int channels();
    /// Changes the output format (drops running taps' pending audio); 48000 Hz, 2 channels by
    /// default.
    static void Configure(int sampleRate, int channels);

    /// A tap on the main mix.
    static std::shared_ptr<AudioTap> CreateTap();

    /// Feeds `output` with the main mix from now on (while it lives and its format is the
    /// mixer's). Outputs outlast Reset: a device keeps playing whatever the engine does next.
    static void AddOutput(const std::shared_ptr<AudioOutput>& output);

    /// Renders by `deltaTime` seconds of frame time (the frame loop does this every frame).
    static void Advance(double deltaTime);
    /// Renders exactly `frames` frames (tools, benchmarks).
    static void RenderFrames(size_t frames);
    /// Frames rendered since start (or reset).
    static uint64_t renderedFrames();

    /// Makes sure the current frame loop drives the mixer and microphones.
    static void AttachToCurrentLoop();
    /// Forgets sources, taps and the clock (tests).
    static void Reset();

    // Internal: sources register while playing.
    static void Register(AudioSource* s);
    static void Unregister(AudioSource* s);
    static void AddSourceTap(const std::shared_ptr<AudioTap>& tap);
};

}  // namespace velk
