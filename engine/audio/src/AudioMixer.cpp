/*
 * Turns frame time into mixed sound. Play registers a source and attaches the mixer to the current
 * frame loop; each LateUpdate then calls Advance, which converts the running clock into a frame
 * count and has RenderFrames produce the difference. There each source is rendered into a scratch
 * buffer, handed to its own taps, summed into the mix, clamped, and passed on to mix taps and
 * outputs. Everything shares one unlocked MixerState, so these calls belong on a single thread.
 */
#include "velk/audio/AudioMixer.h"

#include <algorithm>
#include <cmath>

#include "velk/audio/AudioOutput.h"
#include "velk/audio/AudioSource.h"
#include "velk/audio/Microphone.h"
#include "velk/core/Time.h"
#include "velk/frame/FrameLoop.h"

namespace velk {
namespace {

// Marks a frame loop the mixer already runs in. The system lambda owns it and the mixer keeps a
// weak pointer, so the entry expires once the loop drops its systems, and a later loop at the same
// address can attach afresh.
struct Attachment {
    FrameLoop* loop = nullptr;
};

struct MixerState {
    int rate = 48000;
    int channels = 2;
    double clock = 0;
    uint64_t rendered = 0;
    // Raw pointers, not owned: a source must unregister before it dies, which its destructor does.
    std::vector<AudioSource*> sources;
    std::vector<std::weak_ptr<AudioTap>> mixTaps;
    std::vector<std::weak_ptr<AudioTap>> sourceTaps;
    std::vector<std::weak_ptr<AudioOutput>> outputs;
    std::vector<std::weak_ptr<Attachment>> attachments;
    std::vector<float> mix, scratch;
};

MixerState& M() {
    static MixerState m;
    return m;
}

// Bounds the mix buffers however long the frame was: 10000 frames render as 4096, 4096 and 1808.
constexpr size_t kChunk = 4096;

}  // namespace

// ---- taps ----

AudioTap::AudioTap(int channels, int rate, AudioSource* source, bool muteSource)
    : _channels(channels),
      _rate(rate),
      _source(source),
      _sourceTap(source != nullptr),
      _muteSource(muteSource) {}

AudioSource* AudioTap::source() const {
    return _source.get();
}

void AudioTap::Push(const float* data, size_t frames) {
    const size_t n = frames * static_cast<size_t>(_channels);
    _buffer.insert(_buffer.end(), data, data + n);
    _delivered += frames;
    // Counted in floats: one second of stereo at 48000 Hz would be 96000. Past the limit the
    // oldest sound goes first.
    const size_t limit = static_cast<size_t>(_maxSeconds * _rate) * static_cast<size_t>(_channels);
    if (_buffer.size() > limit) {
        size_t drop = _buffer.size() - limit;
        // Drops whole frames, since a partial one would shift every later sample to the wrong
        // channel.
        drop -= drop % static_cast<size_t>(_channels);
        _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<long>(drop));
        _overflow += drop / static_cast<size_t>(_channels);
    }
}

size_t AudioTap::Pull(std::span<float> out, size_t frames) {
    const size_t ch = static_cast<size_t>(_channels);
    frames = std::min({frames, available(), out.size() / ch});
    std::copy_n(_buffer.begin(), frames * ch, out.begin());
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<long>(frames * ch));
    return frames;
}

// ---- mixer ----

int AudioMixer::sampleRate() {
    return M().rate;
}
int AudioMixer::channels() {
    return M().channels;
}

// Existing taps are let go because their rate and channel count were fixed when they were made.
// Playing sources carry on.
void AudioMixer::Configure(int sampleRate, int channels) {
    auto& m = M();
    m.rate = std::clamp(sampleRate, 8000, 192000);
    m.channels = std::clamp(channels, 1, 8);
    m.mixTaps.clear();
    m.sourceTaps.clear();
    // The rendered count stays, so the clock is restated in the new rate: 48000 frames are 1 s at
    // 48000 Hz but 2 s at 24000 Hz. Otherwise the next Advance would see a false gap or surplus.
    m.clock = static_cast<double>(m.rendered) / m.rate;
}

std::shared_ptr<AudioTap> AudioMixer::CreateTap() {
    auto tap = std::make_shared<AudioTap>(M().channels, M().rate, nullptr, false);
    M().mixTaps.push_back(tap);
    AttachToCurrentLoop();
    return tap;
}

void AudioMixer::AddSourceTap(const std::shared_ptr<AudioTap>& tap) {
    M().sourceTaps.push_back(tap);
    AttachToCurrentLoop();
}

void AudioMixer::AddOutput(const std::shared_ptr<AudioOutput>& output) {
    if (!output) return;
    M().outputs.push_back(output);
    AttachToCurrentLoop();
}

uint64_t AudioMixer::renderedFrames() {
    return M().rendered;
}

void AudioMixer::Register(AudioSource* s) {
    auto& v = M().sources;
    // A source listed twice would be mixed twice and advance at double speed.
    if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
    AttachToCurrentLoop();
}

void AudioMixer::Unregister(AudioSource* s) {
    auto& v = M().sources;
    v.erase(std::remove(v.begin(), v.end(), s), v.end());
}

// With no current loop this does nothing, and the next registration, tap or output tries again.
// One system per loop is essential, as two would run the clock at twice frame time.
void AudioMixer::AttachToCurrentLoop() {
    FrameLoop* loop = FrameLoop::Current();
    if (!loop) return;
    auto& atts = M().attachments;
    std::erase_if(atts, [](const std::weak_ptr<Attachment>& w) { return w.expired(); });
    for (const auto& w : atts)
        if (auto a = w.lock(); a && a->loop == loop) return;
    auto att = std::make_shared<Attachment>();
    att->loop = loop;
    atts.push_back(att);
    loop->AddSystem(FrameLoop::Phase::LateUpdate, [att] {
        const double dt = Time::deltaTime();
        // Recording goes first, so a source playing the clip being recorded renders after this
        // frame's input.
        Microphone::Advance(dt);
        AudioMixer::Advance(dt);
    });
}

// Attachments stay, because the loop still holds its system and forgetting it would add a second
// one.
void AudioMixer::Reset() {
    auto& m = M();
    m.sources.clear();
    m.mixTaps.clear();
    m.sourceTaps.clear();
    m.clock = 0;
    m.rendered = 0;
    m.rate = 48000;
    m.channels = 2;
    Microphone::Reset();
}

void AudioMixer::Advance(double deltaTime) {
    auto& m = M();
    // The negated comparison also turns away NaN, which would otherwise stick in the clock.
    if (!(deltaTime > 0) || !std::isfinite(deltaTime)) return;
    m.clock += deltaTime;
    // Rounding the total instead of each step keeps fractions from adding up. At 48000 Hz and 144
    // frames per second the targets are 333, 667 and 1000, so the steps are 333, 334 and 333.
    const auto target = static_cast<uint64_t>(std::llround(m.clock * m.rate));
    if (target > m.rendered) RenderFrames(static_cast<size_t>(target - m.rendered));
}

namespace {

// Renders `frames` frames of `s` into `out` (frames × outCh), advancing its position.
void RenderSource(AudioSource& s, const AudioClip& clip, float* out, size_t frames, int outCh,
                  int outRate, double& pos, bool& playing, bool loop, float gain, float pitch) {
    const int inCh = clip.channels();
    const auto total = static_cast<size_t>(clip.samples());
    const float* in = clip.data().data();
    // Clip frames per output frame: a 44100 Hz clip at 48000 Hz steps 0.91875, or 1.8375 at pitch
    // 2.
    const double step = static_cast<double>(clip.frequency()) / outRate * pitch;
    (void)s;
    // Cleared first, so whatever follows the end of the clip is silence when the caller adds the
    // whole block.
    std::fill(out, out + frames * static_cast<size_t>(outCh), 0.0f);
    if (total == 0) {
        playing = false;
        pos = 0;
        return;
    }
    for (size_t i = 0; i < frames && playing; ++i) {
        if (pos >= static_cast<double>(total)) {
            if (loop) {
                // Keeps the overshoot, so loops stay in time: 2500.5 in a 1000-frame clip becomes
                // 500.5.
                pos = std::fmod(pos, static_cast<double>(total));
            } else {
                playing = false;
                pos = 0;
                break;
            }
        }
        const auto i0 = static_cast<size_t>(pos);
        const float frac = static_cast<float>(pos - static_cast<double>(i0));
        size_t i1 = i0 + 1;
        // The last frame blends into the first when looping, which avoids a click at the seam;
        // otherwise it blends with itself rather than reading past the end.
        if (i1 >= total) i1 = loop ? 0 : i0;
        const float* a = in + i0 * static_cast<size_t>(inCh);
        const float* b = in + i1 * static_cast<size_t>(inCh);
        float* o = out + i * static_cast<size_t>(outCh);
        auto sample = [&](int c) { return a[c] + (b[c] - a[c]) * frac; };
        if (inCh == outCh) {
            for (int c = 0; c < outCh; ++c) o[c] = sample(c) * gain;
        } else if (inCh == 1) {
            const float v = sample(0) * gain;
            for (int c = 0; c < outCh; ++c) o[c] = v;
        } else if (outCh == 1) {
            float sum = 0;
            for (int c = 0; c < inCh; ++c) sum += sample(c);
            o[0] = sum / static_cast<float>(inCh) * gain;
        } else {
            // Extra output channels repeat the last input channel; extra input channels are left
            // out.
            for (int c = 0; c < outCh; ++c) o[c] = sample(std::min(c, inCh - 1)) * gain;
        }
        pos += step;
    }
    // A clip that ends exactly on the last frame stops now rather than next block.
    if (playing && !loop && pos >= static_cast<double>(total)) {
        playing = false;
        pos = 0;
    }
}

}  // namespace

void AudioMixer::RenderFrames(size_t frames) {
    auto& m = M();
    const size_t ch = static_cast<size_t>(m.channels);
    std::erase_if(m.mixTaps, [](const auto& w) { return w.expired(); });
    std::erase_if(m.sourceTaps, [](const auto& w) { return w.expired(); });
    std::erase_if(m.outputs, [](const auto& w) { return w.expired(); });
    while (frames > 0) {
        const size_t n = std::min(frames, kChunk);
        m.mix.assign(n * ch, 0.0f);
        m.scratch.resize(n * ch);
        // Iterates over a copy, because Unregister below erases from the live list.
        auto sources = m.sources;
        for (AudioSource* s : sources) {
            if (!s->_playing || !s->_clip) continue;
            AudioClipPtr clip = s->_clip;  // keeps the clip alive while rendering
            // A muted source still renders, at zero gain, so its position moves on and its taps
            // receive silence.
            const float gain = s->_mute ? 0.0f : s->_volume;
            RenderSource(*s, *clip, m.scratch.data(), n, m.channels, m.rate, s->_position,
                         s->_playing, s->_loop, gain, s->_pitch);
            bool heard = true;
            for (const auto& w : m.sourceTaps) {
                auto tap = w.lock();
                if (!tap || tap->source() != s) continue;
                tap->Push(m.scratch.data(), n);
                // One muting tap is enough to keep the source out of the mix, though other taps
                // still get it.
                if (tap->mutesSource()) heard = false;
            }
            if (heard)
                for (size_t i = 0; i < n * ch; ++i) m.mix[i] += m.scratch[i];
            if (!s->_playing) Unregister(s);
        }
        // Sources at 0.75 and 0.75 sum to 1.5 and come out as 1. Source taps were fed earlier,
        // before this clamp.
        for (float& v : m.mix) v = std::clamp(v, -1.0f, 1.0f);
        for (const auto& w : m.mixTaps)
            if (auto tap = w.lock()) tap->Push(m.mix.data(), n);
        for (const auto& w : m.outputs)
            if (auto out = w.lock();
                out && out->channels() == m.channels && out->sampleRate() == m.rate)
                out->Push(m.mix.data(), n);
        m.rendered += n;
        frames -= n;
    }
    // Keep the clock consistent when frames were rendered by hand.
    const double clockFrames = m.clock * m.rate;
    // Advance may round up by as much as half a frame, so a lead that small is normal and must not
    // move the clock.
    if (clockFrames + 0.5 < static_cast<double>(m.rendered))
        m.clock = static_cast<double>(m.rendered) / m.rate;
}

// ---- sources ----

AudioSource::AudioSource(const AudioSource& other)
    : Cloneable<AudioSource>(other),
      _clip(other._clip),
      _volume(other._volume),
      _pitch(other._pitch),
      _loop(other._loop),
      _mute(other._mute),
      _playOnAwake(other._playOnAwake) {}

AudioSource::~AudioSource() {
    AudioMixer::Unregister(this);
}

void AudioSource::Awake() {
    if (_playOnAwake && _clip) Play();
}
void AudioSource::OnDisable() {
    // A disabled source falls silent, like one that was paused.
    _playing = false;
    AudioMixer::Unregister(this);
}
void AudioSource::OnDestroy() {
    _playing = false;
    AudioMixer::Unregister(this);
}

// Setting the same clip again leaves playback untouched. Stop runs first, so a position in the old
// clip never carries over to the new one.
void AudioSource::set_clip(AudioClipPtr clip) {
    if (clip == _clip) return;
    Stop();
    _clip = std::move(clip);
}

void AudioSource::Play() {
    if (!_clip) return;
    // After Pause the position lies inside the clip and playback resumes there.
    if (_position >= _clip->samples()) _position = 0;
    _playing = true;
    AudioMixer::Register(this);
}

void AudioSource::Stop() {
    _playing = false;
    _position = 0;
    AudioMixer::Unregister(this);
}

void AudioSource::Pause() {
    _playing = false;
    AudioMixer::Unregister(this);
}

void AudioSource::UnPause() {
    if (_clip) {
        _playing = true;
        AudioMixer::Register(this);
    }
}

float AudioSource::time() const {
    return _clip ? static_cast<float>(_position / _clip->frequency()) : 0.0f;
}

void AudioSource::set_time(float seconds) {
    if (!_clip || !std::isfinite(seconds)) return;
    set_timeSamples(static_cast<int>(std::lround(std::max(0.0f, seconds) * _clip->frequency())));
}

void AudioSource::set_timeSamples(int samples) {
    if (!_clip) return;
    // Stays on an existing frame: 5000 in a 1000-frame clip becomes 999, and an empty clip gives
    // 0.
    _position = std::clamp(samples, 0, std::max(0, _clip->samples() - 1));
}

// The mixer keeps a weak pointer, so the tap works for as long as the caller holds it.
std::shared_ptr<AudioTap> AudioSource::CreateTap(bool muteInMix) {
    auto tap = std::make_shared<AudioTap>(AudioMixer::channels(), AudioMixer::sampleRate(), this,
                                          muteInMix);
    AudioMixer::AddSourceTap(tap);
    return tap;
}

}  // namespace velk
