/*
 * Carries mixed frames from the mixer to a sound device through a ring with one pushing and one
 * reading thread. Push advances the write counter and Read the read counter; both only grow, and
 * their remainder by the capacity gives the slot. Read also converts rate and channels and fills
 * gaps with silence. The threads signal each other through flags: Read announces a listener and
 * counts underruns, while Push goes idle when the device stops reading and restores the cushion
 * after a gap.
 */
#include "velk/audio/AudioOutput.h"

#include <algorithm>
#include <cmath>

namespace velk {
namespace {

constexpr int kMaxChannels = 8;

// One frame of `inCh` channels as `outCh`: mono spreads to every channel, many channels fold
// to mono as their mean, otherwise channels map one to one and extra ones stay silent.
void MapFrame(const float* in, int inCh, float* out, int outCh) {
    if (inCh == outCh) {
        std::copy_n(in, outCh, out);
    } else if (inCh == 1) {
        std::fill_n(out, outCh, in[0]);
    } else if (outCh == 1) {
        float sum = 0;
        for (int c = 0; c < inCh; ++c) sum += in[c];
        out[0] = sum / static_cast<float>(inCh);
    } else {
        for (int c = 0; c < outCh; ++c) out[c] = c < inCh ? in[c] : 0.0f;
    }
}

}  // namespace

// Capacity is one second or four leads, whichever is larger: at 48000 Hz a 0.05 s lead is 2400
// frames in a ring of 48000, and a 2 s lead needs 384000. Each value uses the ones before it, so
// the members must be declared in this order.
AudioOutput::AudioOutput(int channels, int rate, double leadSeconds)
    : _channels(std::clamp(channels, 1, kMaxChannels)),
      _rate(std::clamp(rate, 8000, 192000)),
      _lead(static_cast<size_t>(std::lround(std::clamp(leadSeconds, 0.0, 2.0) * _rate))),
      _capacity(std::max(static_cast<size_t>(_rate), 4 * _lead)),
      _ring(_capacity * static_cast<size_t>(_channels), 0.0f) {}

// Each side knows its own counter exactly and may see the other's late, so the writer can
// underestimate the room and the reader the sound, never the reverse.
size_t AudioOutput::Available() const {
    return static_cast<size_t>(_write.load(std::memory_order_acquire) -
                               _read.load(std::memory_order_acquire));
}

size_t AudioOutput::bufferedFrames() const {
    return Available();
}

// Null data writes silence. Frames beyond the free room are dropped.
void AudioOutput::WriteFrames(const float* data, size_t frames) {
    const size_t ch = static_cast<size_t>(_channels);
    const uint64_t w = _write.load(std::memory_order_relaxed);
    const size_t room = _capacity - Available();
    const size_t n = std::min(frames, room);
    const size_t at = static_cast<size_t>(w % _capacity);
    // Splits at the end of the ring: 250 frames at slot 47900 of 48000 go in as 100 and then 150
    // from slot 0.
    const size_t first = std::min(n, _capacity - at);
    if (data) {
        std::copy_n(data, first * ch, _ring.begin() + static_cast<long>(at * ch));
        std::copy_n(data + first * ch, (n - first) * ch, _ring.begin());
    } else {
        std::fill_n(_ring.begin() + static_cast<long>(at * ch), first * ch, 0.0f);
        std::fill_n(_ring.begin(), (n - first) * ch, 0.0f);
    }
    // Published after the copy, so the reader never sees a frame that is still being written.
    _write.store(w + n, std::memory_order_release);
}

void AudioOutput::Push(const float* data, size_t frames) {
    // Nothing is buffered before the first Read, as the ring would just fill with old sound.
    if (!_listening.load(std::memory_order_acquire) || _idle.load(std::memory_order_acquire))
        return;
    if (Available() + frames > _capacity) {
        // The device stopped reading: hold off until it reads again, which empties the ring,
        // so it resumes with current sound rather than a second-old one.
        _idle.store(true, std::memory_order_release);
        _primed = false;
        return;
    }
    const uint64_t underrun = _underrun.load(std::memory_order_relaxed);
    if (!_primed || underrun != _seenUnderrun) {
        // The device starts, or ran dry: the cushion goes back in front of the mix.
        const size_t have = Available();
        // Tops up to the lead: with 1000 frames waiting and a lead of 2400, 1400 frames of silence
        // go in ahead of the new mix.
        if (have < _lead) WriteFrames(nullptr, _lead - have);
        _primed = true;
        _seenUnderrun = underrun;
    }
    WriteFrames(data, frames);
}

bool AudioOutput::PopFrame(float* frame) {
    const uint64_t r = _read.load(std::memory_order_relaxed);
    if (_write.load(std::memory_order_acquire) == r) {
        std::fill_n(frame, _channels, 0.0f);
        return false;
    }
    const size_t ch = static_cast<size_t>(_channels);
    std::copy_n(_ring.begin() + static_cast<long>(static_cast<size_t>(r % _capacity) * ch), ch,
                frame);
    _read.store(r + 1, std::memory_order_release);
    return true;
}

void AudioOutput::Read(float* out, size_t frames, int outRate, int outChannels) {
    outChannels = std::clamp(outChannels, 1, kMaxChannels);
    outRate = std::clamp(outRate, 8000, 192000);
    const size_t och = static_cast<size_t>(outChannels);
    _listening.store(true, std::memory_order_release);
    if (_idle.load(std::memory_order_acquire)) {
        // Empties the ring before clearing the flag. Push writes nothing while idle, so the write
        // counter holds still here.
        _read.store(_write.load(std::memory_order_acquire), std::memory_order_release);
        _idle.store(false, std::memory_order_release);
        std::fill_n(out, frames * och, 0.0f);
        return;
    }
    const double step = static_cast<double>(_rate) / outRate;
    // A device far behind the mixer catches up to the lead rather than playing old sound.
    const auto wanted = static_cast<size_t>(std::ceil(static_cast<double>(frames) * step));
    const size_t have = Available();
    if (have > 2 * _lead + wanted) {
        // With a lead of 2400, 512 wanted and 10000 waiting, 7088 are skipped, leaving exactly the
        // lead after this read.
        const size_t skip = have - _lead - wanted;
        _read.store(_read.load(std::memory_order_relaxed) + skip, std::memory_order_release);
    }
    // Silence before the first written frame is a device waiting to start, not an underrun.
    const bool started = _write.load(std::memory_order_acquire) > 0;
    uint64_t missing = 0;
    if (outRate == _rate) {
        // The frames there are, taken at once: one acquire, one release.
        const size_t ch = static_cast<size_t>(_channels);
        const uint64_t r = _read.load(std::memory_order_relaxed);
        const size_t n = std::min(frames, Available());
        for (size_t i = 0; i < n;) {
            const size_t at = static_cast<size_t>((r + i) % _capacity);
            // Copies up to the end of the ring, then continues from its start.
            const size_t run = std::min(n - i, _capacity - at);
            const float* in = _ring.data() + at * ch;
            if (outChannels == _channels) {
                std::copy_n(in, run * ch, out + i * och);
            } else {
                for (size_t k = 0; k < run; ++k)
                    MapFrame(in + k * ch, _channels, out + (i + k) * och, outChannels);
            }
            i += run;
        }
        _read.store(r + n, std::memory_order_release);
        std::fill(out + n * och, out + frames * och, 0.0f);
        missing = frames - n;
        _lastOutRate = outRate;
    } else {
        // Linear interpolation between the last two mixer frames taken.
        if (outRate != _lastOutRate) {
            // A new rate starts from silence, so no frame left from earlier playback is blended
            // in.
            _lastOutRate = outRate;
            _phase = 0;
            std::fill_n(_a, kMaxChannels, 0.0f);
            if (!PopFrame(_b)) ++missing;
        }
        float frame[kMaxChannels];
        for (size_t i = 0; i < frames; ++i) {
            const auto t = static_cast<float>(_phase);
            for (int c = 0; c < _channels; ++c) frame[c] = _a[c] + (_b[c] - _a[c]) * t;
            MapFrame(frame, _channels, out + i * och, outChannels);
            // Takes one mixer frame for each whole step passed. From 48000 to 96000 Hz the step is
            // 0.5, so every second output frame takes one.
            for (_phase += step; _phase >= 1.0; _phase -= 1.0) {
                std::copy_n(_b, _channels, _a);
                if (!PopFrame(_b)) ++missing;
            }
        }
    }
    // Push compares this count with the one it last saw to know when the cushion is due again.
    if (missing > 0 && started) _underrun.fetch_add(missing, std::memory_order_relaxed);
}

}  // namespace velk
