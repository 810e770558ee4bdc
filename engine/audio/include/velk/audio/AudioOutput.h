#pragma once
// The sound a device plays: the mixer's output stream handed to a device's audio thread through
// a lock-free single-producer, single-consumer ring. The mixer (main thread) pushes every frame
// it renders; the device thread reads as it plays, at its own rate and channel count. Reads
// never block and never allocate.
//
// The device plays a fixed lead behind the mixer: when the device starts reading, the first
// push puts `lead` seconds of silence in front of the mix, so a frame that takes up to `lead`
// longer than usual drains the cushion instead of leaving a gap. A device that runs dry gets
// silence for what is missing (counted in underruns) and the next push puts the cushion back;
// one that fell behind (its clock runs slow) drops the oldest sound down to the lead, and one
// that stopped reading until the ring filled up starts afresh, the lead behind the current mix. On
// the virtual clock, a reader that takes each frame's samples after the frame gets the same stream
// on every run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {

class AudioOutput {
public:
    /// A ring for the mixer's stream of `channels` at `rate`, played `leadSeconds` behind it.
    AudioOutput(int channels, int rate, double leadSeconds = kDefaultLeadSeconds);

    static constexpr double kDefaultLeadSeconds = 0.1;

    int channels() const { return _channels; }
    int sampleRate() const { return _rate; }
    /// The cushion in the mixer's frames.
    size_t leadFrames() const { return _lead; }

    // ---- producer side (the mixer's thread) ----

    /// Appends `frames` frames of the mix (channels() floats each). Dropped while no device
    /// reads (before the first read, and after the ring filled up until the next one).
    void Push(const float* data, size_t frames);

    // ---- consumer side (one device thread at a time) ----

    /// Fills `out` with `frames` frames of `outChannels` (1 to 8) at `outRate` (8000 to
    /// 192000 Hz): the mix, converted, and silence where there is none. Lock-free, wait-free.
    void Read(float* out, size_t frames, int outRate, int outChannels);

    /// Mixer frames the device wanted and did not get (any thread).
    uint64_t underrunFrames() const { return _underrun.load(std::memory_order_relaxed); }
    /// Mixer frames waiting in the ring (any thread).
    size_t bufferedFrames() const;

private:
    size_t Available() const;
    // Takes one mixer frame into `frame`; false (frame silent) when the ring is empty.
    bool PopFrame(float* frame);
    void WriteFrames(const float* data, size_t frames);

    const int _channels;
    const int _rate;
    const size_t _lead;      // frames
    const size_t _capacity;  // frames
    std::vector<float> _ring;
    // Frame counters, never wrapped: write is advanced by the producer, read by the consumer.
    alignas(64) std::atomic<uint64_t> _write{0};
    alignas(64) std::atomic<uint64_t> _read{0};
    std::atomic<bool> _listening{false};
    std::atomic<bool> _idle{false};  // set by the producer when the ring filled up
    std::atomic<uint64_t> _underrun{0};
    // Producer state.
    bool _primed = false;
    uint64_t _seenUnderrun = 0;
    // Consumer state: the rate converter between two mixer frames.
    int _lastOutRate = 0;
    double _phase = 0;
    float _a[8] = {}, _b[8] = {};
};

}  // namespace velk
