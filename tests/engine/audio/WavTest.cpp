/*
 * Tests the WAV reader and writer and the clip's ring-like data access. Round trips go through the
 * project's own encoders; formats these do not cover are built byte by byte with a helper that
 * also plants an unrelated chunk before the data. Bad headers, over-long clips and cut files must
 * each give their own error code and no clip.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "velk/audio/AudioClip.h"

namespace velk {
namespace {

// Rises from -1 and stays below 1: for n = 2000 the values go from -1 through 0 at index 1000 to
// 0.999. No value needs clipping in 16 bits.
std::vector<float> Ramp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n);
    return v;
}

// A WAV with arbitrary fmt fields and raw data.
std::vector<uint8_t> RawWav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                            const std::vector<uint8_t>& data, bool extensible = false,
                            uint16_t subformat = 1) {
    std::vector<uint8_t> out;
    // WAV fields are little-endian, so the low byte goes first.
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t fmtSize = extensible ? 40 : 16;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // Counts what follows this field: the WAVE tag, the fmt chunk, the padded LIST chunk and the
    // data chunk. With a plain header and 2 data bytes it is 50, in a file of 58 bytes.
    u32(4 + 8 + fmtSize + 8 + 4 + 8 + static_cast<uint32_t>(data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(fmtSize);
    // An extensible header carries this tag in place of the format, which moves to the subformat
    // field. The format argument is then unused.
    u16(extensible ? 0xFFFE : format);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(static_cast<uint32_t>(channels * bits / 8));
    u16(bits);
    if (extensible) {
        // The extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of subformat. With
        // the size field itself it brings the chunk from 16 to 40 bytes.
        u16(22);
        u16(bits);
        u32(3);
        u16(subformat);
        const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), tail, tail + 14);
    }
    out.insert(out.end(), {'L', 'I', 'S', 'T'});  // an odd-sized chunk to skip (padded)
    u32(3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(Wav, RoundTripsSixteenBitAndFloat) {
    AudioClip clip("ramp", 2, 44100, Ramp(2000));
    // Both temporaries live until the end of this full expression, so the pointer is valid while
    // DecodeWav reads. The second encoding only supplies the length.
    auto r16 = DecodeWav(EncodeWav16(clip).data(), EncodeWav16(clip).size(), "x");
    ASSERT_TRUE(r16.ok()) << r16.message;
    EXPECT_EQ(r16.clip->channels(), 2);
    EXPECT_EQ(r16.clip->frequency(), 44100);
    EXPECT_EQ(r16.clip->samples(), 1000);
    // 1/16000 is about two steps of 16-bit audio, which leaves room for rounding.
    for (size_t i = 0; i < clip.data().size(); ++i)
        ASSERT_NEAR(r16.clip->data()[i], clip.data()[i], 1.0f / 16000) << i;
    auto bytes = EncodeWavFloat(clip);
    auto rf = DecodeAudio(bytes.data(), bytes.size(), "f");
    ASSERT_TRUE(rf.ok()) << rf.message;
    // Floats are stored as they are, so the comparison is exact.
    EXPECT_EQ(rf.clip->data(), clip.data());
}

TEST(Wav, DecodesEightTwentyFourBitAndExtensible) {
    // Eight-bit WAV samples are unsigned with silence at 128: 0 gives -1, and 255 gives 127/128.
    auto r8 = DecodeWav(RawWav(1, 1, 8000, 8, {0, 128, 255}).data(),
                        RawWav(1, 1, 8000, 8, {0, 128, 255}).size());
    ASSERT_TRUE(r8.ok()) << r8.message;
    EXPECT_EQ(r8.clip->data(), (std::vector<float>{-1.0f, 0.0f, 127.0f / 128}));
    // Three signed little-endian samples: 0x800000 is the lowest value, 0x7FFFFF the highest and
    // 0x400000 half of full scale.
    std::vector<uint8_t> d24 = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40};
    auto w24 = RawWav(1, 1, 48000, 24, d24);
    auto r24 = DecodeWav(w24.data(), w24.size());
    ASSERT_TRUE(r24.ok()) << r24.message;
    EXPECT_FLOAT_EQ(r24.clip->data()[0], -1.0f);
    EXPECT_NEAR(r24.clip->data()[1], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(r24.clip->data()[2], 0.5f);
    // The format argument is 0, so decoding can succeed only by way of subformat 1. The samples
    // 0x4000 and 0xC000 are 16384 and -16384, which is 0.5 and -0.5 of 32768.
    auto ext = RawWav(0, 2, 22050, 16, {0x00, 0x40, 0x00, 0xC0}, true, 1);
    auto re = DecodeWav(ext.data(), ext.size());
    ASSERT_TRUE(re.ok()) << re.message;
    EXPECT_EQ(re.clip->data(), (std::vector<float>{0.5f, -0.5f}));
}

TEST(Wav, BadHeadersFailWithTheirCode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        AudioError code;
    };
    std::vector<uint8_t> notWav(64, 'x');
    auto noFmt = RawWav(1, 1, 8000, 16, {0, 0});
    // Offset 12 is just past the RIFF tag, the size and the WAVE tag. The chunk's size stays
    // intact, so the reader can step over it and then meets data with no format known.
    std::memcpy(noFmt.data() + 12, "junk", 4);  // the fmt chunk becomes an unknown chunk
    // The nine-channel case has 18 data bytes, one full 16-bit frame, so its only oddity is the
    // channel count.
    const Case cases[] = {
        {"not RIFF", notWav, AudioError::BadFormat},
        {"ADPCM", RawWav(2, 1, 8000, 4, {0, 0}), AudioError::Unsupported},
        {"no channels", RawWav(1, 0, 8000, 16, {0, 0}), AudioError::Unsupported},
        {"nine channels", RawWav(1, 9, 8000, 16, std::vector<uint8_t>(18)),
         AudioError::Unsupported},
        {"12-bit", RawWav(1, 1, 8000, 12, {0, 0}), AudioError::Unsupported},
        {"zero rate", RawWav(1, 1, 0, 16, {0, 0}), AudioError::BadFormat},
        {"extensible ADPCM", RawWav(0, 1, 8000, 16, {0, 0}, true, 2), AudioError::Unsupported},
        {"data before fmt", noFmt, AudioError::BadFormat},
    };
    for (const auto& k : cases) {
        auto r = DecodeWav(k.bytes.data(), k.bytes.size());
        EXPECT_EQ(r.error, k.code) << k.what << ": " << r.message;
        EXPECT_EQ(r.clip, nullptr);
    }
    AudioDecodeLimits shortLimit;
    shortLimit.maxSeconds = 0.01;
    // 800 frames at 8000 Hz are 0.1 s, ten times the limit.
    AudioClip clip("c", 1, 8000, std::vector<float>(800));
    auto long16 = EncodeWav16(clip);
    EXPECT_EQ(DecodeWav(long16.data(), long16.size(), "", shortLimit).error, AudioError::TooLarge);
}

TEST(Wav, EveryTruncationFailsCleanly) {
    auto bytes = RawWav(1, 2, 16000, 16, std::vector<uint8_t>(40, 7));
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Each prefix of the 96-byte file is copied into a vector of its own size, so a read past
        // its end would not quietly find the rest of the file. Length 0 is passed as a null
        // pointer.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(n));
        auto r = DecodeWav(part.empty() ? nullptr : part.data(), part.size());
        EXPECT_EQ(r.error, AudioError::Truncated) << n << ": " << r.message;
        EXPECT_EQ(r.clip, nullptr);
    }
    EXPECT_TRUE(DecodeWav(bytes.data(), bytes.size()).ok());
}

TEST(AudioClip, GetAndSetDataWrapAround) {
    auto clip = AudioClip::Create("c", 4, 2, 8000);
    std::vector<float> in = {1, 2, 3, 4, 5, 6};
    // Three frames written at frame 3 of 4: the first lands in frame 3 and the others wrap to
    // frames 0 and 1, leaving frame 2 at zero. The return value counts frames.
    EXPECT_EQ(clip->SetData(in, 3), 3u);
    EXPECT_EQ(clip->data(), (std::vector<float>{3, 4, 5, 6, 0, 0, 1, 2}));
    std::vector<float> out(6);
    // Offset -1 wraps to frame 3, so the same three frames come back in the order they were
    // written.
    EXPECT_EQ(clip->GetData(out, -1), 3u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_FLOAT_EQ(clip->length(), 4.0f / 8000);
}

}  // namespace
}  // namespace velk
