/*
 * Simulates recording: devices generate or replay samples, and active recordings copy them into
 * clips as frame time passes. Start picks a device, creates a mono clip and returns it at once;
 * Advance, driven by the frame loop attached through the mixer, then fills that clip piece by
 * piece. Devices and recordings share one state without a lock, so calls belong on one thread. A
 * device has at most one recording, and removing the device ends it.
 */
#include "velk/audio/Microphone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velk/audio/AudioMixer.h"
#include "velk/core/Resources.h"
#include "velk/log/Log.h"

namespace velk {

void ToneMicrophone::Capture(std::span<float> out, size_t frames, int channels, int rate) {
    // Phase advance per frame: 440 Hz at 48000 Hz gives about 0.0576 radians.
    const double step = 2 * std::numbers::pi * _hz / rate;
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(_amp * std::sin(_phase));
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
        // The phase carries over between calls, so consecutive blocks join without a click, and
        // wrapping keeps it small enough to stay precise.
        _phase = std::fmod(_phase + step, 2 * std::numbers::pi);
    }
}

void ClipMicrophone::Capture(std::span<float> out, size_t frames, int channels, int rate) {
    // Cleared up front so that the early returns leave silence. Once an unlooped clip is over, its
    // position stays past the end and later calls are silent too.
    std::fill(out.begin(), out.begin() + static_cast<long>(frames * static_cast<size_t>(channels)),
              0.0f);
    if (!_clip || _clip->samples() == 0) return;
    const auto total = static_cast<double>(_clip->samples());
    const int inCh = _clip->channels();
    // A 48000 Hz clip captured at 16000 Hz steps by 3 and so takes every third frame; there is no
    // interpolation.
    const double step = static_cast<double>(_clip->frequency()) / rate;
    const float* in = _clip->data().data();
    for (size_t i = 0; i < frames; ++i) {
        if (_pos >= total) {
            if (!_loop) return;
            _pos = std::fmod(_pos, total);
        }
        const auto k = static_cast<size_t>(_pos);
        float mono = 0;
        for (int c = 0; c < inCh; ++c)
            mono += in[k * static_cast<size_t>(inCh) + static_cast<size_t>(c)];
        // Averages the clip's channels, and the same value goes to each output channel.
        mono /= static_cast<float>(inCh);
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = mono;
        _pos += step;
    }
}

// Returns null when reading or decoding fails, and fills in error if the caller passed one.
std::shared_ptr<ClipMicrophone> ClipMicrophone::FromFile(std::string name, const std::string& path,
                                                         bool loop, std::string* error) {
    std::string bytes;
    if (!ReadFile(path, bytes)) {
        if (error) *error = "cannot read " + path;
        return nullptr;
    }
    auto r = DecodeAudio(bytes.data(), bytes.size(), name);
    if (!r.ok()) {
        if (error) *error = r.message;
        return nullptr;
    }
    return std::make_shared<ClipMicrophone>(std::move(name), r.clip, loop);
}

namespace {

// The clock and captured describe the whole run, while position is the next frame to write and
// wraps when looping.
struct Recording {
    std::shared_ptr<MicrophoneDevice> device;
    AudioClipPtr clip;
    bool loop = false;
    double clock = 0;
    uint64_t captured = 0;  // frames captured since start
    int position = 0;
};

struct MicState {
    std::vector<std::shared_ptr<MicrophoneDevice>> devices;
    std::vector<Recording> recordings;
    std::vector<float> scratch;
};

MicState& S() {
    static MicState s;
    return s;
}

// An empty name means the first device, and a tone device is created if there is none. Even a
// query such as IsRecording with an empty name can therefore add a device. Unknown names give
// null.
std::shared_ptr<MicrophoneDevice> FindDevice(std::string_view name) {
    auto& s = S();
    if (name.empty()) {
        if (s.devices.empty())
            s.devices.push_back(
                std::make_shared<ToneMicrophone>(Microphone::kDefaultDeviceName, 440.0f, 0.0f));
        return s.devices.front();
    }
    for (const auto& d : s.devices)
        if (d->name() == name) return d;
    return nullptr;
}

// The pointer refers into the recordings vector, so it is valid only until a recording is added or
// removed.
Recording* FindRecording(std::string_view name) {
    auto device = FindDevice(name);
    if (!device) return nullptr;
    for (auto& r : S().recordings)
        if (r.device == device) return &r;
    return nullptr;
}

}  // namespace

std::vector<std::string> Microphone::devices() {
    std::vector<std::string> out;
    for (const auto& d : S().devices) out.push_back(d->name());
    return out;
}

void Microphone::AddDevice(std::shared_ptr<MicrophoneDevice> device) {
    if (!device) return;
    // A device of the same name is replaced and its recording ends. The new one goes to the back,
    // which can change which device is the default.
    RemoveDevice(device->name());
    S().devices.push_back(std::move(device));
}

void Microphone::RemoveDevice(std::string_view name) {
    auto& s = S();
    std::erase_if(s.recordings, [&](const Recording& r) { return r.device->name() == name; });
    std::erase_if(s.devices, [&](const auto& d) { return d->name() == name; });
}

AudioClipPtr Microphone::Start(std::string_view deviceName, bool loop, int lengthSec,
                               int frequency) {
    auto device = FindDevice(deviceName);
    if (!device) {
        log::Warning("Microphone.Start: no device " + std::string(deviceName));
        return nullptr;
    }
    // These bounds also keep the frame count within int: 3600 s at 192000 Hz is 691200000.
    if (lengthSec < 1 || lengthSec > 3600 || frequency < 8000 || frequency > 192000) {
        log::Warning("Microphone.Start: bad length or frequency");
        return nullptr;
    }
    // Starting again on a busy device abandons the earlier recording; its clip stays with whoever
    // holds it.
    End(device->name());
    Recording r;
    r.device = device;
    r.loop = loop;
    r.clip = AudioClip::Create("Microphone", lengthSec * frequency, 1, frequency);
    S().recordings.push_back(r);
    AudioMixer::AttachToCurrentLoop();
    // The caller shares this clip with the recording and can read it while it fills.
    return r.clip;
}

void Microphone::End(std::string_view deviceName) {
    auto device = FindDevice(deviceName);
    if (!device) return;
    std::erase_if(S().recordings, [&](const Recording& r) { return r.device == device; });
}

bool Microphone::IsRecording(std::string_view deviceName) {
    return FindRecording(deviceName) != nullptr;
}

int Microphone::GetPosition(std::string_view deviceName) {
    Recording* r = FindRecording(deviceName);
    return r ? r->position : 0;
}

void Microphone::Advance(double deltaTime) {
    if (!(deltaTime > 0)) return;
    auto& s = S();
    for (auto it = s.recordings.begin(); it != s.recordings.end();) {
        Recording& r = *it;
        const int rate = r.clip->frequency();
        const int total = r.clip->samples();
        r.clock += deltaTime;
        const auto target = static_cast<uint64_t>(std::llround(r.clock * rate));
        // Frames due but not yet captured; the minimum keeps the unsigned subtraction from
        // wrapping.
        size_t n = static_cast<size_t>(target - std::min(target, r.captured));
        bool finished = false;
        if (!r.loop) {
            const auto room = static_cast<size_t>(total - r.position);
            // An unlooped recording stops exactly at the end of its clip. With 16000 frames,
            // position 15900 and 267 due, only 100 are captured and the recording is finished.
            if (n >= room) {
                n = room;
                finished = true;
            }
        }
        s.scratch.resize(n);
        if (n > 0) {
            r.device->Capture(s.scratch, n, 1, rate);
            r.clip->SetData(s.scratch, r.position);
        }
        r.captured += n;
        // When looping, position 15900 plus 267 frames in a 16000-frame clip wraps to 167.
        r.position = static_cast<int>((static_cast<uint64_t>(r.position) + n) %
                                      static_cast<uint64_t>(total));
        if (finished) {
            r.position = total;
            // Erasing returns the next entry, so the iterator moves on only in the other branch.
            // Afterwards GetPosition reports 0 for this device.
            it = s.recordings.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops the devices too, so added ones must be registered again.
void Microphone::Reset() {
    S().recordings.clear();
    S().devices.clear();
}

}  // namespace velk
