#pragma once
// The device's own audio input, fed by the app: the app captures the microphone with its
// platform's sound API and pushes the samples from its capture thread (MicrophoneFeed::Push);
// the engine takes them as frame time passes through a microphone device named
// kSystemMicrophoneName, so recordings take the user's voice. The feed is a lock-free
// single-producer, single-consumer ring: one pushing thread at a time, the main thread taking.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

inline constexpr const char* kSystemMicrophoneName = "System Microphone";

class MicrophoneFeed {
public:
    static MicrophoneFeed& Instance();

    /// Appends `frames` frames of `channels` (1 to 8) at `rate` (8000 to 192000 Hz), folded to
    /// mono. False for bad arguments. Never blocks; sound past the ring's four seconds is
    /// dropped.
    bool Push(const float* samples, size_t frames, int rate, int channels);
    /// True once anything was pushed (since the last Reset).
    bool fed() const { return _fed.load(std::memory_order_acquire); }
    /// The rate of the latest push.
    int rate() const { return _rate.load(std::memory_order_acquire); }

    /// Main thread: takes up to `max` samples; returns how many. Sound older than a quarter
    /// second beyond `max` is skipped, so a recording starts with what is said now.
    size_t Take(float* out, size_t max);
    /// Forgets the feed (no pushing thread may run).
    void Reset();

private:
    MicrophoneFeed();
    size_t Available() const;

    std::vector<float> _ring;
    alignas(64) std::atomic<uint64_t> _write{0};
    alignas(64) std::atomic<uint64_t> _read{0};
    std::atomic<int> _rate{48000};
    std::atomic<bool> _fed{false};
};

/// Registers the fed input as the microphone device kSystemMicrophoneName. False with `reason`
/// when the app has pushed nothing; nothing waits for a device that is not there.
bool RegisterSystemMicrophone(std::string* reason = nullptr);

}  // namespace velk
