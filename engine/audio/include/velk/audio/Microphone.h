#pragma once
// Microphones: input devices that record into a clip as frame time passes, like the device
// microphone of a phone. Devices here are generated (a tone or silence) or file-backed (a
// decoded audio file played into the input); hosts may register their own.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/audio/AudioClip.h"

namespace velk {

class MicrophoneDevice {
public:
    explicit MicrophoneDevice(std::string name) : _name(std::move(name)) {}
    virtual ~MicrophoneDevice() = default;
    const std::string& name() const { return _name; }
    /// Fills `out` (frames × channels floats) with the next input at `rate`.
    virtual void Capture(std::span<float> out, size_t frames, int channels, int rate) = 0;

private:
    std::string _name;
};

/// A sine tone (amplitude 0 gives silence).
class ToneMicrophone final : public MicrophoneDevice {
public:
    ToneMicrophone(std::string name, float frequencyHz = 440, float amplitude = 0.25f)
        : MicrophoneDevice(std::move(name)), _hz(frequencyHz), _amp(amplitude) {}
    void Capture(std::span<float> out, size_t frames, int channels, int rate) override;

private:
    float _hz, _amp;
    double _phase = 0;
};

/// Plays a clip into the input (looping or then silence), resampled to the recording rate.
class ClipMicrophone final : public MicrophoneDevice {
public:
    ClipMicrophone(std::string name, AudioClipPtr clip, bool loop = true)
        : MicrophoneDevice(std::move(name)), _clip(std::move(clip)), _loop(loop) {}
    /// A device reading an audio file (WAV or compressed); null with `error` set when the file
    /// cannot be read or decoded.
    static std::shared_ptr<ClipMicrophone> FromFile(std::string name, const std::string& path,
                                                    bool loop = true, std::string* error = nullptr);
    void Capture(std::span<float> out, size_t frames, int channels, int rate) override;

private:
    AudioClipPtr _clip;
    bool _loop;
    double _pos = 0;
};

class Microphone {
public:
    static constexpr const char* kDefaultDeviceName = "Default Microphone";
    /// Registered device names; the first is the default.
    static std::vector<std::string> devices();
    /// Adds a device (replacing one of the same name).
    static void AddDevice(std::shared_ptr<MicrophoneDevice> device);
    static void RemoveDevice(std::string_view name);

    /// Starts recording from a device ("" = the default; a silent generated device when none
    /// is registered) into a new mono clip of `lengthSec` seconds at `frequency` Hz. Looping
    /// recordings wrap around; others stop when the clip is full. Returns null for an unknown
    /// device or bad arguments.
    static AudioClipPtr Start(std::string_view deviceName, bool loop, int lengthSec, int frequency);
    static void End(std::string_view deviceName);
    static bool IsRecording(std::string_view deviceName);
    /// Write position in the recording clip, in sample frames (0 when not recording).
    static int GetPosition(std::string_view deviceName);

    /// Records by `deltaTime` seconds of frame time (the frame loop calls this every frame).
    static void Advance(double deltaTime);
    static void Reset();
};

}  // namespace velk
