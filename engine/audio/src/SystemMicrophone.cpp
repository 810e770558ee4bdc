/*
 * Makes the system's default capture device available as a microphone through SDL. A callback on
 * SDL's audio thread queues incoming samples, and Capture takes them out at the pace of frame
 * time, with a mutex guarding the queue between them. Registration starts SDL audio if needed,
 * opens the device and only then adds it to the list. Builds without SDL audio get a version that
 * just reports failure.
 */
#include "velk/audio/SystemMicrophone.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "velk/audio/Microphone.h"

#if VELK_HAVE_SDL_AUDIO
#include <SDL.h>
#endif

namespace velk {

#if VELK_HAVE_SDL_AUDIO
namespace {

constexpr int kRate = 48000;
constexpr size_t kMaxBuffered = kRate * 2;  // two seconds; older input is dropped

// Samples arrive on the sound system's thread and are taken as frame time passes; the recording
// rate is the device's, resampled by nearest sample when a recording asks for another rate.
class SdlMicrophone final : public MicrophoneDevice {
public:
    SdlMicrophone() : MicrophoneDevice(kSystemMicrophoneName) {}
    ~SdlMicrophone() override {
        // Closing stops the callback while the queue and mutex it uses still exist.
        if (_device) SDL_CloseAudioDevice(_device);
    }

    bool Open(std::string* reason) {
        SDL_AudioSpec want{}, have{};
        want.freq = kRate;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &SdlMicrophone::Arrive;
        want.userdata = this;
        // Null selects the default device and 1 asks for capture. With no changes allowed, SDL
        // converts to the requested format, so the callback can rely on mono floats.
        _device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (!_device) {
            if (reason) *reason = std::string("cannot open the capture device: ") + SDL_GetError();
            return false;
        }
        _rate = have.freq;
        // SDL opens devices paused; capture starts only after the rate is stored.
        SDL_PauseAudioDevice(_device, 0);
        return true;
    }

    void Capture(std::span<float> out, size_t frames, int channels, int rate) override {
        const double step = double(_rate) / double(std::max(rate, 1));
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < frames; ++i) {
            // Each output frame consumes as many queued samples as the phase has passed. From
            // 48000 to 16000 Hz it takes three and keeps the last; to 96000 Hz the step is 0.5, so
            // each sample is used twice.
            for (_phase += step; _phase >= 1; _phase -= 1) {
                if (_buffer.empty()) {  // no input yet: silence until it comes
                    _last = 0;
                    // Forgets the shortfall; otherwise the phase would keep growing and swallow a
                    // burst of samples once input arrives.
                    _phase = 0;
                    break;
                }
                _last = _buffer.front();
                _buffer.pop_front();
            }
            for (int c = 0; c < channels; ++c) out[i * size_t(channels) + size_t(c)] = _last;
        }
    }

private:
    static void SDLCALL Arrive(void* self, Uint8* data, int len) {
        auto* me = static_cast<SdlMicrophone*>(self);
        const auto* samples = reinterpret_cast<const float*>(data);
        // The length is in bytes, so 4096 bytes are 1024 samples.
        const size_t n = size_t(len) / sizeof(float);
        std::lock_guard lock(me->_mutex);
        me->_buffer.insert(me->_buffer.end(), samples, samples + n);
        while (me->_buffer.size() > kMaxBuffered) me->_buffer.pop_front();
    }

    SDL_AudioDeviceID _device = 0;
    int _rate = kRate;
    std::mutex _mutex;
    std::deque<float> _buffer;
    // Phase and last sample persist between calls, so resampling continues smoothly across blocks.
    double _phase = 0;
    float _last = 0;
};

}  // namespace

bool RegisterSystemMicrophone(std::string* reason) {
    // Leaves an audio subsystem that is already running as it is.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (reason) *reason = std::string("no sound system: ") + SDL_GetError();
        return false;
    }
    // SDL can return a negative count when it can't list devices, and that is treated like having
    // none.
    if (SDL_GetNumAudioDevices(1) <= 0) {
        if (reason) *reason = "no audio capture device";
        return false;
    }
    auto device = std::make_shared<SdlMicrophone>();
    if (!device->Open(reason)) return false;
    Microphone::AddDevice(device);
    return true;
}

#else

// Keeps the same signature, so callers need no build check of their own.
bool RegisterSystemMicrophone(std::string* reason) {
    if (reason) *reason = "this build has no sound system for audio capture";
    return false;
}

#endif

}  // namespace velk
