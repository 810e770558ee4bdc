#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioOutput.h"
#include "velk/audio/AudioSource.h"
#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

constexpr size_t kPerFrame = 1600;  // 48 kHz at 30 frames per second
constexpr size_t kLead = 4800;      // the default lead, 0.1 s

// Frame i of the stream: (i, -i) / 1e6.
std::vector<float> Numbered(size_t from, size_t frames) {
    std::vector<float> d(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        d[i * 2] = static_cast<float>(from + i) / 1e6f;
        d[i * 2 + 1] = -static_cast<float>(from + i) / 1e6f;
    }
    return d;
}

std::vector<float> ReadFrames(AudioOutput& out, size_t frames, int rate = 48000, int ch = 2) {
    std::vector<float> got(frames * static_cast<size_t>(ch), 1.0f);
    out.Read(got.data(), frames, rate, ch);
    return got;
}

// The device starts: the lead of silence, then the mix exactly; a frame late by less than the
// lead drains the cushion without a gap, one later than that runs dry once and the cushion
// comes back; a device that stopped reading resumes with current sound.
TEST(AudioOutputTest, PlaysTheMixALeadBehindAndBridgesLateFrames) {
    AudioOutput out(2, 48000);
    out.Push(Numbered(0, kPerFrame).data(), kPerFrame);  // nobody listens yet: dropped
    EXPECT_EQ(out.bufferedFrames(), 0u);
    EXPECT_EQ(ReadFrames(out, 480), std::vector<float>(960, 0.0f));  // silence before sound
    EXPECT_EQ(out.underrunFrames(), 0u);

    size_t pushed = 0, read = 0;
    std::vector<float> heard;
    auto frame = [&] {
        out.Push(Numbered(pushed, kPerFrame).data(), kPerFrame);
        pushed += kPerFrame;
    };
    auto device = [&](size_t frames) {
        auto got = ReadFrames(out, frames);
        heard.insert(heard.end(), got.begin(), got.end());
        read += frames;
    };
    frame();
    device(480);
    frame();
    // The engine stalls for 90 ms while the device keeps playing, then catches up.
    device(1600);
    device(1600);
    device(4320);
    frame();
    frame();
    frame();
    frame();
    device(1600 * 4);
    EXPECT_EQ(out.underrunFrames(), 0u);
    EXPECT_EQ(out.bufferedFrames(), pushed + kLead - read);
    ASSERT_EQ(heard.size(), read * 2);
    for (size_t i = 0; i < read; ++i) {
        const float want = i < kLead ? 0.0f : static_cast<float>(i - kLead) / 1e6f;
        ASSERT_FLOAT_EQ(heard[i * 2], want) << "frame " << i;
        ASSERT_FLOAT_EQ(heard[i * 2 + 1], -want) << "frame " << i;
    }

    // A stall longer than the lead: the device gets silence for what is missing, once.
    const size_t buffered = out.bufferedFrames();
    auto dry = ReadFrames(out, buffered + 480);
    EXPECT_EQ(out.underrunFrames(), 480u);
    EXPECT_EQ(dry[(buffered + 100) * 2], 0.0f);
    frame();
    EXPECT_EQ(out.bufferedFrames(), kLead + kPerFrame);

    // The device stops reading until the ring fills up: on return it gets silence, then the
    // newest sound the lead behind, not the second it missed.
    for (int i = 0; i < 31; ++i) frame();
    EXPECT_EQ(ReadFrames(out, 480), std::vector<float>(960, 0.0f));
    EXPECT_EQ(out.bufferedFrames(), 0u);
    frame();
    auto back = ReadFrames(out, kLead + 1);
    EXPECT_FLOAT_EQ(back[kLead * 2], static_cast<float>(pushed - kPerFrame) / 1e6f);
    EXPECT_EQ(out.underrunFrames(), 480u);
}

// A device at another rate and channel count gets the same sound: a 1 kHz tone at 48 kHz
// stereo comes out as 1 kHz at 44.1 kHz mono, as loud, reading from another thread.
TEST(AudioOutputTest, ConvertsToTheDevicesRateAndChannels) {
    AudioOutput out(2, 48000, 0.0);
    std::vector<float> tone(48000 * 2);
    for (size_t i = 0; i < 48000; ++i)
        tone[i * 2] = tone[i * 2 + 1] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
    ReadFrames(out, 0, 44100, 1);
    out.Push(tone.data(), 48000);
    std::vector<float> got(44100 - 100);
    std::thread device([&] { out.Read(got.data(), got.size(), 44100, 1); });
    device.join();
    size_t crossings = 0;
    double energy = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
        energy += double(got[i]) * got[i];
    }
    EXPECT_NEAR(static_cast<double>(crossings) / (static_cast<double>(got.size()) / 44100.0),
                2000.0, 10.0);
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(got.size())), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(out.underrunFrames(), 0u);
}

class AudioOutputMixerTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        AudioMixer::Reset();
    }
    void TearDown() override {
        AudioMixer::Reset();
        EngineFixture::TearDown();
    }
};

// What the mixer plays reaches the output frame for frame; after the source stops, silence.
TEST_F(AudioOutputMixerTest, TheMixReachesTheOutputAndStopsWithTheSource) {
    auto out = std::make_shared<AudioOutput>(2, 48000);
    AudioMixer::AddOutput(out);
    std::vector<float> ones(48000 * 2, 0.25f);
    auto* s = GameObject::Create("speaker")->AddComponent<AudioSource>();
    s->set_clip(std::make_shared<AudioClip>("ones", 2, 48000, ones));
    s->set_loop(true);
    ReadFrames(*out, 0);
    s->Play();
    std::vector<float> heard;
    for (int f = 0; f < 20; ++f) {
        if (f == 10) s->Stop();
        loop().Step();
        auto got = ReadFrames(*out, kPerFrame);
        heard.insert(heard.end(), got.begin(), got.end());
    }
    auto at = [&](size_t frame) { return heard[frame * 2]; };
    EXPECT_EQ(at(kLead - 1), 0.0f);
    EXPECT_FLOAT_EQ(at(kLead), 0.25f);
    EXPECT_FLOAT_EQ(at(kLead + 10 * kPerFrame - 1), 0.25f);
    for (size_t i = kLead + 10 * kPerFrame; i < 20 * kPerFrame; ++i)
        ASSERT_EQ(at(i), 0.0f) << "frame " << i << " after the stop";
    EXPECT_EQ(out->underrunFrames(), 0u);
}

}  // namespace
}  // namespace velk
