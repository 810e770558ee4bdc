#pragma once
// Audio sources: play a clip (once or looping) at a volume into the mixer. Their play
// position advances as the mixer renders, in step with frame time.
#include <memory>

#include "velk/audio/AudioClip.h"
#include "velk/core/Component.h"

namespace velk {

class AudioTap;

class AudioSource final : public Cloneable<AudioSource> {
public:
    AudioSource() = default;
    AudioSource(const AudioSource& other);
    ~AudioSource() override;

    const AudioClipPtr& clip() const { return _clip; }
    /// Sets the clip; a playing source stops and the position returns to 0.
    void set_clip(AudioClipPtr clip);
    float volume() const { return _volume; }
    void set_volume(float v) {
        _volume = v != v ? _volume : (v < 0 ? 0 : (v > 1 ? 1 : v));
    }  // NaN ignored
    bool loop() const { return _loop; }
    void set_loop(bool v) { _loop = v; }
    bool mute() const { return _mute; }
    void set_mute(bool v) { _mute = v; }
    /// Playback rate (also shifts pitch); 0 holds the position.
    float pitch() const { return _pitch; }
    void set_pitch(float p) { _pitch = p != p ? _pitch : (p < 0 ? 0 : (p > 4 ? 4 : p)); }
    bool playOnAwake() const { return _playOnAwake; }
    void set_playOnAwake(bool v) { _playOnAwake = v; }

    /// Plays from the current position (from the start after Stop or at the end).
    void Play();
    /// Stops and rewinds.
    void Stop();
    void Pause();
    void UnPause();
    bool isPlaying() const { return _playing; }

    /// Position in seconds / in clip sample frames.
    float time() const;
    void set_time(float seconds);
    int timeSamples() const { return static_cast<int>(_position); }
    void set_timeSamples(int samples);

    /// A tap receiving this source's sound as the mixer renders it (at the mixer's rate and
    /// channel count, after volume). With `muteInMix` the source is not heard in the main mix
    /// while the tap lives.
    std::shared_ptr<AudioTap> CreateTap(bool muteInMix = false);

    void Awake() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    friend class AudioMixer;
    AudioClipPtr _clip;
    float _volume = 1;
    float _pitch = 1;
    bool _loop = false;
    bool _mute = false;
    bool _playOnAwake = false;
    bool _playing = false;
    double _position = 0;  // clip frames
};

}  // namespace velk
