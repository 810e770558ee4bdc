#pragma once
// Audio clips: PCM as interleaved 32-bit floats (-1..1), with channel count and sample rate.
// Decoders for WAV and for compressed music files (MPEG audio and the other formats the
// platform's decoder library reads) take (bytes, size) and are safe on untrusted input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk {

class AudioClip {
public:
    /// A silent clip of `lengthSamples` frames (clamped to at least 0).
    static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                             int frequency);

    AudioClip(std::string name, int channels, int frequency, std::vector<float> interleaved);

    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    int channels() const { return _channels; }
    int frequency() const { return _frequency; }
    /// Length in sample frames (one frame holds one sample per channel).
    int samples() const { return static_cast<int>(_data.size() / static_cast<size_t>(_channels)); }
    float length() const { return static_cast<float>(samples()) / static_cast<float>(_frequency); }

    /// Copies frames from `offsetSamples` into `out` (whole frames that fit), wrapping around
    /// the end; returns the frames copied.
    size_t GetData(std::span<float> out, int offsetSamples) const;
    /// Writes interleaved frames at `offsetSamples`, wrapping around the end.
    size_t SetData(std::span<const float> in, int offsetSamples);

    const std::vector<float>& data() const { return _data; }
    std::vector<float>& mutableData() { return _data; }

private:
    std::string _name;
    int _channels;
    int _frequency;
    std::vector<float> _data;
};

using AudioClipPtr = std::shared_ptr<AudioClip>;

/// The clip converted to `rate` (band-limited, so music keeps its highs without aliasing); the
/// same clip when it is at that rate already or cannot be converted.
AudioClipPtr ResampleClip(const AudioClipPtr& clip, int rate);

enum class AudioError {
    None = 0,
    Truncated,    // the data stops before its declared end
    BadFormat,    // not a file of the expected kind, or inconsistent headers
    Unsupported,  // a valid file in an encoding this decoder does not read
    TooLarge,     // over the length limit
    Decode,       // the decoder library failed
};

struct AudioDecodeResult {
    AudioClipPtr clip;
    AudioError error = AudioError::None;
    std::string message;
    bool ok() const { return error == AudioError::None; }
};

struct AudioDecodeLimits {
    double maxSeconds = 30 * 60;
    int maxChannels = 8;
};

/// RIFF/WAVE: integer PCM of 8, 16, 24 or 32 bits, float of 32 or 64 bits, plain or
/// extensible headers.
AudioDecodeResult DecodeWav(const void* bytes, size_t size, std::string name = "",
                            const AudioDecodeLimits& limits = {});
/// Compressed audio (MPEG audio: layers I to III of MPEG-1, 2 and 2.5, with or without an ID3
/// tag), decoded to float at the file's own rate and channel count.
AudioDecodeResult DecodeCompressedAudio(const void* bytes, size_t size, std::string name = "",
                                        const AudioDecodeLimits& limits = {});
/// WAV when the bytes start with a RIFF/WAVE header, else compressed audio.
AudioDecodeResult DecodeAudio(const void* bytes, size_t size, std::string name = "",
                              const AudioDecodeLimits& limits = {});

/// A 16-bit PCM WAV file of the clip (float samples clamped to -1..1).
std::vector<uint8_t> EncodeWav16(const AudioClip& clip);
/// A 32-bit float WAV file of the clip.
std::vector<uint8_t> EncodeWavFloat(const AudioClip& clip);

}  // namespace velk
