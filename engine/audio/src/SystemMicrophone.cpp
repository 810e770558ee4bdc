/*
 * Passes microphone samples pushed by the app on to recordings through one shared mono ring
 * buffer. Push averages the channels and appends; the registered device's Capture pulls through
 * Take, then adapts rate and channel count. Two counters that only grow, _write and _read, bound
 * the filled part, and a counter modulo kCapacity gives the slot. Input must have been pushed
 * before RegisterSystemMicrophone will add the device.
 */
#include "velk/audio/SystemMicrophone.h"

#include <algorithm>
#include <memory>

#include "velk/audio/Microphone.h"

namespace velk {
namespace {

constexpr size_t kCapacity = 4 * 48000;  // samples: four seconds at 48 kHz
constexpr int kMaxChannels = 8;

// Takes the feed at its own rate and hands it out at the recording's, holding the last sample
// (nearest-sample resampling); silence until input comes.
class FedMicrophone final : public MicrophoneDevice {
public:
    FedMicrophone() : MicrophoneDevice(kSystemMicrophoneName) {}

    void Capture(std::span<float> out, size_t frames, int channels, int rate) override {
        MicrophoneFeed& feed = MicrophoneFeed::Instance();
        // Input samples per output frame: 48000 in and 16000 out gives 3, so every third sample is
        // kept; 24000 in and 48000 out gives 0.5, so each sample fills two frames. The fraction
        // carries over between calls in _phase.
        const double step = double(feed.rate()) / double(std::max(rate, 1));
        const auto need = static_cast<size_t>(static_cast<double>(frames) * step + _phase) + 1;
        _in.resize(need);
        const size_t got = feed.Take(_in.data(), need);
        size_t at = 0;
        for (size_t i = 0; i < frames; ++i) {
            for (_phase += step; _phase >= 1; _phase -= 1) {
                if (at >= got) {  // no input yet: silence until it comes
                    _last = 0;
                    _phase = 0;
                    break;
                }
                _last = _in[at++];
            }
            for (int c = 0; c < channels; ++c) out[i * size_t(channels) + size_t(c)] = _last;
        }
    }

private:
    std::vector<float> _in;
    double _phase = 0;
    float _last = 0;
};

}  // namespace

MicrophoneFeed& MicrophoneFeed::Instance() {
    static MicrophoneFeed feed;
    return feed;
}

MicrophoneFeed::MicrophoneFeed() : _ring(kCapacity, 0.0f) {}

size_t MicrophoneFeed::Available() const {
    return static_cast<size_t>(_write.load(std::memory_order_acquire) -
                               _read.load(std::memory_order_acquire));
}

bool MicrophoneFeed::Push(const float* samples, size_t frames, int rate, int channels) {
    if (!samples || rate < 8000 || rate > 192000 || channels < 1 || channels > kMaxChannels ||
        frames > 192000 * 60)
        return false;
    _rate.store(rate, std::memory_order_release);
    uint64_t w = _write.load(std::memory_order_relaxed);
    // When the ring is full the newest frames are dropped, not the unread ones, and the call still
    // returns true.
    const size_t n = std::min(frames, kCapacity - Available());
    const auto ch = static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i, ++w) {
        float sum = 0;
        for (size_t c = 0; c < ch; ++c) sum += samples[i * ch + c];
        _ring[static_cast<size_t>(w % kCapacity)] = sum / static_cast<float>(channels);
    }
    // Stored after the samples, with release order, so a reader that sees the new count also sees
    // the data.
    _write.store(w, std::memory_order_release);
    _fed.store(true, std::memory_order_release);
    return true;
}

size_t MicrophoneFeed::Take(float* out, size_t max) {
    uint64_t r = _read.load(std::memory_order_relaxed);
    const size_t have = Available();
    // A backlog over a quarter second is cut to an eighth to keep latency down. At 48 kHz with max
    // 480 and 20000 waiting, 13520 are skipped, 480 returned and 6000 left.
    const auto stale = static_cast<size_t>(rate() / 4);
    if (have > max + stale) r += have - max - stale / 2;
    const size_t n = std::min(max, static_cast<size_t>(_write.load(std::memory_order_acquire) - r));
    for (size_t i = 0; i < n; ++i) out[i] = _ring[static_cast<size_t>((r + i) % kCapacity)];
    _read.store(r + n, std::memory_order_release);
    return n;
}

void MicrophoneFeed::Reset() {
    // Empties the ring by catching up with the writer; _write itself never moves back.
    _read.store(_write.load(std::memory_order_acquire), std::memory_order_release);
    _fed.store(false, std::memory_order_release);
    _rate.store(48000, std::memory_order_release);
}

bool RegisterSystemMicrophone(std::string* reason) {
    if (!MicrophoneFeed::Instance().fed()) {
        if (reason) *reason = "the app feeds no microphone input (velk_host_push_microphone)";
        return false;
    }
    Microphone::AddDevice(std::make_shared<FedMicrophone>());
    return true;
}

}  // namespace velk
