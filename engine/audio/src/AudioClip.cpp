/*
 * Stores interleaved float audio, copies frames in and out of it as a ring, and converts it from
 * and to WAV bytes. DecodeAudio looks at the first bytes and picks the WAV reader or the
 * compressed decoder. The WAV reader walks the chunks in order, remembers the format and converts
 * the first data chunk to floats. Both encoders share one header writer and append the samples in
 * the clip's order.
 */
#include "velk/audio/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk {

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency) {
    // Clamped before the size is computed, since a negative count cast to size_t would become a
    // huge allocation. The vector starts zeroed, which is the silence.
    channels = std::max(1, channels);
    lengthSamples = std::max(0, lengthSamples);
    return std::make_shared<AudioClip>(
        std::move(name), channels, frequency,
        std::vector<float>(static_cast<size_t>(lengthSamples) * static_cast<size_t>(channels)));
}

// Channel count and frequency are at least 1, so the divisions by them in samples() and length()
// are well defined.
AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<float> interleaved)
    : _name(std::move(name)),
      _channels(std::max(1, channels)),
      _frequency(std::max(1, frequency)),
      _data(std::move(interleaved)) {
    // Drops an incomplete last frame: 7 floats with 2 channels become 6. The copy loops rely on
    // whole frames.
    _data.resize(_data.size() - _data.size() % static_cast<size_t>(_channels));
}

size_t AudioClip::GetData(std::span<float> out, int offsetSamples) const {
    const size_t frames = static_cast<size_t>(samples());
    const size_t ch = static_cast<size_t>(_channels);
    // Floats beyond the last whole frame of the output are left untouched.
    const size_t want = out.size() / ch;
    // Must come before the modulo below, which would divide by zero on an empty clip.
    if (frames == 0) return 0;
    // The remainder of a negative offset is negative in C++, so the length is added and the modulo
    // taken again. With 10 frames, -1 gives 9 and 12 gives 2.
    size_t pos = static_cast<size_t>(
        ((offsetSamples % static_cast<long>(frames)) + static_cast<long>(frames)) %
        static_cast<long>(frames));
    for (size_t i = 0; i < want; ++i) {
        std::memcpy(out.data() + i * ch, _data.data() + pos * ch, ch * sizeof(float));
        // A request longer than the clip repeats it from the start, so the result can exceed
        // samples().
        if (++pos == frames) pos = 0;
    }
    return want;
}

size_t AudioClip::SetData(std::span<const float> in, int offsetSamples) {
    const size_t frames = static_cast<size_t>(samples());
    const size_t ch = static_cast<size_t>(_channels);
    const size_t have = in.size() / ch;
    if (frames == 0) return 0;
    size_t pos = static_cast<size_t>(
        ((offsetSamples % static_cast<long>(frames)) + static_cast<long>(frames)) %
        static_cast<long>(frames));
    // Input longer than the clip overwrites what was just written: 6 frames into a 4-frame clip at
    // offset 0 leave input frames 4 and 5 in positions 0 and 1.
    for (size_t i = 0; i < have; ++i) {
        std::memcpy(_data.data() + pos * ch, in.data() + i * ch, ch * sizeof(float));
        if (++pos == frames) pos = 0;
    }
    return have;
}

// ---- WAV ----

namespace {

// Assembles the little-endian value byte by byte, so neither the alignment of p nor the host's
// byte order matters. The bytes 34 12 (hex) give 0x1234.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    // Widened to unsigned before shifting, so a top byte of 0x80 or more does not run into the
    // sign bit of int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The clip stays null on failure, so callers check ok() before using it.
AudioDecodeResult Fail(AudioError e, std::string m) {
    AudioDecodeResult r;
    r.error = e;
    r.message = std::move(m);
    return r;
}

// Subformat GUID tails shared by PCM (1) and float (3) in extensible headers.
const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// Reads chunk headers from offset 12 until a data chunk is decoded or an error returns. Sizes in
// the file are compared with the bytes that remain before anything is read through them. Format
// fields are only stored when the fmt chunk is met and are checked once data arrives, so fmt has
// to come first.
AudioDecodeResult DecodeWav(const void* bytes, size_t size, std::string name,
                            const AudioDecodeLimits& limits) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p || size < 12) return Fail(AudioError::Truncated, "WAV header is cut short");
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return Fail(AudioError::BadFormat, "not a RIFF/WAVE file");

    bool haveFmt = false;
    int format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    while (true) {
        // pos never passes size, so this subtraction cannot wrap around. Running out of chunks
        // also ends here, and the message tells which chunk was still awaited.
        if (size - pos < 8) {
            return Fail(AudioError::Truncated, haveFmt ? "WAV has no data chunk (file cut short)"
                                                       : "WAV has no fmt chunk (file cut short)");
        }
        const uint8_t* chunk = p + pos;
        const uint32_t chunkSize = U32(chunk + 4);
        const size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16) return Fail(AudioError::BadFormat, "WAV fmt chunk too small");
            // Compares with the remaining bytes instead of adding chunkSize to body, a sum that
            // could overflow where size_t is 32 bits.
            if (size - body < chunkSize)
                return Fail(AudioError::Truncated, "WAV fmt chunk is cut short");
            const uint8_t* f = p + body;
            format = U16(f);
            channels = U16(f + 2);
            rate = U32(f + 4);
            blockAlign = U16(f + 12);
            bits = U16(f + 14);
            // The extensible form keeps the real encoding in the first two bytes of the subformat
            // GUID at offset 24. The other 14 bytes must match the common tail before those two
            // can be read as a format code.
            if (format == 0xFFFE) {
                if (chunkSize < 40)
                    return Fail(AudioError::BadFormat, "WAV extensible fmt chunk too small");
                const uint8_t* guid = f + 24;
                if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0)
                    return Fail(AudioError::Unsupported,
                                "WAV extensible subformat is not PCM or float");
                format = U16(guid);
            }
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFmt) return Fail(AudioError::BadFormat, "WAV data chunk before the fmt chunk");
            if (format != 1 && format != 3)
                return Fail(AudioError::Unsupported,
                            "WAV encoding " + std::to_string(format) + " is not PCM or float");
            if (channels < 1 || channels > limits.maxChannels)
                return Fail(AudioError::Unsupported,
                            "WAV channel count " + std::to_string(channels));
            if (rate < 1 || rate > 768000)
                return Fail(AudioError::BadFormat, "WAV sample rate " + std::to_string(rate));
            const bool okBits = format == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                            : (bits == 32 || bits == 64);
            if (!okBits)
                return Fail(AudioError::Unsupported,
                            "WAV sample size " + std::to_string(bits) + " bits");
            const int bytesPerSample = bits / 8;
            // Stereo 16-bit must declare 2 * 2 = 4 bytes per block. Together with the channel and
            // bit checks above, this also guarantees that the division by blockAlign below is not
            // by zero.
            if (blockAlign != bytesPerSample * channels)
                return Fail(AudioError::BadFormat, "WAV block size does not match its format");
            if (size - body < chunkSize)
                return Fail(AudioError::Truncated, "WAV data is cut short");
            // Leftover bytes short of a block are ignored: 10 data bytes with 4-byte blocks give 2
            // frames.
            const size_t frames = chunkSize / static_cast<size_t>(blockAlign);
            // Checked before the output is allocated, because floats can take up to four times the
            // room of the source samples.
            if (static_cast<double>(frames) / rate > limits.maxSeconds)
                return Fail(AudioError::TooLarge, "WAV is longer than the limit");

            std::vector<float> out(frames * static_cast<size_t>(channels));
            const uint8_t* d = p + body;
            for (size_t i = 0; i < out.size(); ++i, d += bytesPerSample) {
                float v = 0;
                if (format == 3) {
                    if (bits == 32) {
                        // Copied with memcpy because d may not be aligned for a float.
                        std::memcpy(&v, d, 4);
                    } else {
                        double x;
                        std::memcpy(&x, d, 8);
                        v = static_cast<float>(x);
                    }
                    // NaN and infinities become silence, so they cannot spread through later
                    // mixing. Finite values outside -1..1 are kept as they are.
                    if (!std::isfinite(v)) v = 0;
                } else {
                    switch (bits) {
                        case 8:
                            // 8-bit WAV samples are unsigned with 128 as the middle: 0 gives -1,
                            // 128 gives 0 and 255 gives 127 / 128.
                            v = (static_cast<int>(d[0]) - 128) / 128.0f;
                            break;
                        case 16:
                            // The cast to int16_t restores the sign: 0x8000 gives -1 and 0x4000
                            // gives 0.5.
                            v = static_cast<int16_t>(U16(d)) / 32768.0f;
                            break;
                        case 24: {
                            // The three bytes go into the top of a 32-bit word, so the right shift
                            // by 8 extends the sign. The bytes 00 00 80 (hex) become -8388608,
                            // which is -1 after the division.
                            int32_t x = static_cast<int32_t>(static_cast<uint32_t>(d[0]) << 8 |
                                                             static_cast<uint32_t>(d[1]) << 16 |
                                                             static_cast<uint32_t>(d[2]) << 24) >>
                                        8;
                            v = x / 8388608.0f;
                            break;
                        }
                        case 32:
                            // Divided as a double, which holds every 32-bit integer exactly, so
                            // rounding happens only once, on the cast to float.
                            v = static_cast<float>(static_cast<int32_t>(U32(d)) / 2147483648.0);
                            break;
                    }
                }
                out[i] = v;
            }
            AudioDecodeResult r;
            r.clip = std::make_shared<AudioClip>(std::move(name), channels, static_cast<int>(rate),
                                                 std::move(out));
            // The first data chunk ends the decoding; whatever follows it is not looked at, not
            // even its padding byte.
            return r;
        }
        // Other chunks are skipped (padded to an even size).
        const size_t skip = static_cast<size_t>(chunkSize) + (chunkSize & 1u);
        // The padding byte counts too, which keeps pos within size for the next round. A chunk at
        // 12 with size 5 has its body at 20, skips 6 and leads to 26.
        if (size - body < skip) return Fail(AudioError::Truncated, "WAV chunk is cut short");
        pos = body + skip;
    }
}

namespace {
// Writes the 44 bytes that precede the samples: 12 for RIFF/WAVE, 24 for the fmt chunk and 8 for
// the data chunk header. The caller must append exactly dataBytes bytes.
std::vector<uint8_t> WavHeader(const AudioClip& clip, int format, int bits, size_t dataBytes) {
    std::vector<uint8_t> out;
    // Low byte first, as WAV requires; the cast drops the higher bits. u32 builds on this with the
    // low half first.
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Bytes per frame: 2 channels of 16 bits give 4, and at 48000 Hz a byte rate of 192000.
    const uint32_t block = static_cast<uint32_t>(clip.channels() * bits / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the samples.
    u32(static_cast<uint32_t>(36 + dataBytes));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(static_cast<uint32_t>(format));
    u16(static_cast<uint32_t>(clip.channels()));
    u32(static_cast<uint32_t>(clip.frequency()));
    u32(static_cast<uint32_t>(clip.frequency()) * block);
    u16(block);
    u16(static_cast<uint32_t>(bits));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(static_cast<uint32_t>(dataBytes));
    return out;
}
}  // namespace

std::vector<uint8_t> EncodeWav16(const AudioClip& clip) {
    auto out = WavHeader(clip, 1, 16, clip.data().size() * 2);
    for (float f : clip.data()) {
        float c = std::clamp(f, -1.0f, 1.0f);
        // Scaling by 32767 keeps +1 within int16_t, and -1 becomes -32767. DecodeWav divides by
        // 32768, so a round trip returns slightly smaller values: 1.0 comes back as 32767 / 32768.
        auto v = static_cast<int16_t>(std::lround(c * 32767.0f));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    return out;
}

std::vector<uint8_t> EncodeWavFloat(const AudioClip& clip) {
    auto out = WavHeader(clip, 3, 32, clip.data().size() * 4);
    size_t at = out.size();
    out.resize(at + clip.data().size() * 4);
    // Samples are copied bit for bit without clamping, so values beyond -1..1 survive. The bytes
    // are in host order, which matches WAV on little-endian machines.
    std::memcpy(out.data() + at, clip.data().data(), clip.data().size() * 4);
    return out;
}

AudioDecodeResult DecodeAudio(const void* bytes, size_t size, std::string name,
                              const AudioDecodeLimits& limits) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The size test comes before the comparisons because they read up to byte 12. Once the header
    // matches, an error from DecodeWav is final and the compressed decoder is not tried; null or
    // short input goes to that decoder.
    if (p && size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0)
        return DecodeWav(bytes, size, std::move(name), limits);
    return DecodeCompressedAudio(bytes, size, std::move(name), limits);
}

}  // namespace velk
