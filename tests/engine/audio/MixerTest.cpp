/*
 * Tests the mixer, its sources and taps, and the microphone input by stepping the engine loop and
 * comparing samples. Each step renders one video frame's worth of audio, and a tap collects it
 * until the test pulls it out. Sources feed the mix or a tap of their own, while a microphone
 * writes into a clip that a source can play at the same time. The mixer's state is static and
 * outlives a test, so the fixture resets it on both sides.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioSource.h"
#include "velk/audio/Microphone.h"
#include "velk/core/Core.h"
#include "velk/core/Resources.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

constexpr size_t kPerFrame = 1600;  // 48 kHz at 30 frames per second

class MixerTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        AudioMixer::Reset();
    }
    void TearDown() override {
        // Reset comes before the base class tears down the engine, the reverse of the order in
        // SetUp.
        AudioMixer::Reset();
        EngineFixture::TearDown();
    }
    // A stereo clip at 48 kHz whose frame i holds (i, -i) / 100000.
    static AudioClipPtr Numbered(int frames) {
        // A sample's value tells which frame it came from: 0.016 on the left is frame 1600. The
        // opposite sign on the right shows up swapped channels.
        std::vector<float> d(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            d[static_cast<size_t>(i) * 2] = static_cast<float>(i) / 100000.0f;
            d[static_cast<size_t>(i) * 2 + 1] = -static_cast<float>(i) / 100000.0f;
        }
        return std::make_shared<AudioClip>("numbered", 2, 48000, std::move(d));
    }
    AudioSource* NewSource(AudioClipPtr clip) {
        auto* s = GameObject::Create("speaker")->AddComponent<AudioSource>();
        s->set_clip(std::move(clip));
        return s;
    }
    static std::vector<float> PullAll(AudioTap& tap) {
        // Counts are in frames, while the vector holds interleaved samples, so a stereo tap needs
        // twice as many elements as frames.
        std::vector<float> out(tap.available() * static_cast<size_t>(tap.channels()));
        tap.Pull(out, tap.available());
        return out;
    }
};

TEST_F(MixerTest, TapGetsExactlyOneFrameOfSamplesPerVideoFrame) {
    auto tap = AudioMixer::CreateTap();
    auto* src = NewSource(Numbered(48000));
    src->Play();
    for (int f = 1; f <= 90; ++f) {
        loop().Step();
        // The tap is emptied on each pass, so the count covers this step alone.
        ASSERT_EQ(tap->available(), kPerFrame) << "frame " << f;
        std::vector<float> out(kPerFrame * 2);
        ASSERT_EQ(tap->Pull(out, kPerFrame), kPerFrame);
        const size_t first = static_cast<size_t>(f - 1) * kPerFrame;
        // Sample-exact: the frame's audio is the clip's next 1600 frames, nothing skipped.
        for (size_t i = 0; i < kPerFrame; i += 397) {
            // Frame f starts at (f - 1) * 1600: with f = 2 and i = 397 the clip frame is 1997 and
            // the left sample 0.01997. From f = 31 on the clip is used up and silence is expected,
            // yet the tap still fills.
            const float want = first + i < 48000 ? static_cast<float>(first + i) / 100000.0f : 0.0f;
            ASSERT_FLOAT_EQ(out[i * 2], want) << f << " " << i;
            ASSERT_FLOAT_EQ(out[i * 2 + 1], -want);
        }
    }
    EXPECT_EQ(tap->deliveredFrames(), 90 * kPerFrame);
    EXPECT_FALSE(src->isPlaying());  // the one-second clip ended after 30 frames
    EXPECT_EQ(AudioMixer::renderedFrames(), 90 * kPerFrame);
}

TEST_F(MixerTest, LoopVolumeAndMonoToStereo) {
    auto tap = AudioMixer::CreateTap();
    auto* looped = NewSource(Numbered(1000));
    looped->set_loop(true);
    looped->set_volume(0.5f);
    looped->Play();
    std::vector<float> mono = {0.1f, 0.2f};
    auto* m = NewSource(std::make_shared<AudioClip>("mono", 1, 48000, mono));
    m->Play();
    loop().Step();
    auto out = PullAll(*tap);
    ASSERT_EQ(out.size(), kPerFrame * 2);
    EXPECT_FLOAT_EQ(out[0], 0.1f);  // mono sample on both channels, loop frame 0 is silent
    EXPECT_FLOAT_EQ(out[1], 0.1f);
    // The second mono sample plus frame 1 of the loop at half volume, 0.2 + 0.000005. The right
    // channel subtracts it, as the clip's right side is negated.
    EXPECT_FLOAT_EQ(out[2], 0.2f + 0.5f * 1 / 100000.0f);
    EXPECT_FLOAT_EQ(out[3], 0.2f - 0.5f * 1 / 100000.0f);
    // Looping wraps exactly: output frame 1000 is clip frame 0 again, frame 1599 is 599.
    EXPECT_FLOAT_EQ(out[1000 * 2], 0.0f);
    EXPECT_FLOAT_EQ(out[1599 * 2], 0.5f * 599 / 100000.0f);
    EXPECT_TRUE(looped->isPlaying());
    EXPECT_FALSE(m->isPlaying());
    // 1600 frames played from a clip of 1000 leave the source 600 frames into its second pass, or
    // 0.0125 s.
    EXPECT_NEAR(looped->time(), 600.0f / 48000, 1e-7);
}

TEST_F(MixerTest, SourceTimeFollowsFrameTimeAndResamples) {
    // A two-second clip at half the mixer's rate, so it is still playing at each check below.
    auto* src =
        NewSource(std::make_shared<AudioClip>("slow", 1, 24000, std::vector<float>(48000, 0.25f)));
    src->Play();
    loop().RunFor(1.0);
    EXPECT_NEAR(src->time(), 1.0f, 1e-6f);
    // Positions count the clip's own frames, not the mixer's: one second is 24000 here, not 48000.
    EXPECT_EQ(src->timeSamples(), 24000);
    src->Pause();
    loop().RunFor(0.5);
    EXPECT_EQ(src->timeSamples(), 24000);
    src->UnPause();
    src->set_time(0.5f);
    loop().Step();
    // 0.5 s is frame 12000, and one step of 1/30 s adds 24000 / 30 = 800.
    EXPECT_EQ(src->timeSamples(), 12000 + 800);
    src->Stop();
    EXPECT_FALSE(src->isPlaying());
    EXPECT_EQ(src->timeSamples(), 0);
}

TEST_F(MixerTest, SourceTapHearsTheSourceWhileItIsMutedInTheMix) {
    auto mix = AudioMixer::CreateTap();
    auto* voice =
        NewSource(std::make_shared<AudioClip>("v", 1, 48000, std::vector<float>(48000, 0.3f)));
    auto* music =
        NewSource(std::make_shared<AudioClip>("m", 1, 48000, std::vector<float>(48000, 0.1f)));
    // The argument true takes the source out of the mix for as long as the tap exists.
    auto voiceTap = voice->CreateTap(true);
    voice->Play();
    music->Play();
    loop().Step();
    auto v = PullAll(*voiceTap);
    auto m = PullAll(*mix);
    ASSERT_EQ(v.size(), kPerFrame * 2);
    EXPECT_FLOAT_EQ(v[10], 0.3f);
    EXPECT_FLOAT_EQ(m[10], 0.1f);  // only the music is heard
    voiceTap.reset();              // the tap is gone: the voice is heard again
    loop().Step();
    // The mix tap is emptied after each step; otherwise index 10 would still belong to an older
    // frame.
    m = PullAll(*mix);
    // Voice and music add up, 0.3 + 0.1.
    EXPECT_FLOAT_EQ(m[10], 0.4f);
    // Only three frames of the one-second voice clip have played at most, so what silences it is
    // the destruction of its object and not the clip's end.
    GameObject::DestroyImmediate(voice->gameObject());
    loop().Step();
    m = PullAll(*mix);
    EXPECT_FLOAT_EQ(m[10], 0.1f);
}

TEST_F(MixerTest, TapBufferIsBounded) {
    auto tap = AudioMixer::CreateTap();
    tap->set_maxBufferedSeconds(0.1);
    loop().RunFor(1.0);
    EXPECT_EQ(tap->available(), 4800u);
    // 30 steps render 48000 frames, of which the tap can hold 0.1 s, or 4800. The remaining 43200
    // are counted as overflow, even though no source is playing.
    EXPECT_EQ(tap->overflowFrames(), 48000u - 4800u);
}

TEST_F(MixerTest, MicrophoneRecordsAsTimePassesAndCanBeMonitored) {
    Microphone::AddDevice(std::make_shared<ToneMicrophone>("tone", 1000.0f, 0.5f));
    // The empty name picks the device just added, as the next checks show. The clip has its full
    // 60 s from the start and is filled as time passes.
    auto clip = Microphone::Start("", true, 60, 48000);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->samples(), 60 * 48000);
    EXPECT_TRUE(Microphone::IsRecording("tone"));
    loop().RunUntil([] { return Microphone::GetPosition("") > 0; }, 1.0);
    EXPECT_EQ(Microphone::GetPosition(""), static_cast<int>(kPerFrame));
    // Twelve frames at 48 kHz are a quarter of a 1000 Hz cycle, so this is the tone's peak, 0.5.
    EXPECT_NEAR(clip->data()[12], 0.5f * std::sin(2 * std::numbers::pi * 1000 * 12 / 48000.0),
                1e-5);

    // Play the recording back from the write position, as a recorder's monitor would.
    auto* src = NewSource(clip);
    auto tap = src->CreateTap(true);
    src->set_loop(true);
    // Playback starts at frame 1600, which has not been recorded yet. It can match only because a
    // step writes the microphone's samples before it mixes the sources.
    src->set_timeSamples(Microphone::GetPosition(""));
    src->Play();
    loop().Step();
    EXPECT_EQ(Microphone::GetPosition(""), static_cast<int>(2 * kPerFrame));
    auto heard = PullAll(*tap);
    ASSERT_EQ(heard.size(), kPerFrame * 2);
    // Index 24 is the left sample of output frame 12, which is clip frame 1612.
    EXPECT_NEAR(heard[24], clip->data()[kPerFrame + 12], 1e-6);
    // Rules out a match between two silences.
    EXPECT_NE(heard[24], 0.0f);
    Microphone::End("tone");
    EXPECT_FALSE(Microphone::IsRecording("tone"));
    EXPECT_EQ(Microphone::GetPosition("tone"), 0);
}

TEST_F(MixerTest, ShortRecordingStopsWhenFullAndUnknownDevicesAreRefused) {
    auto clip = Microphone::Start("", false, 1, 8000);  // the silent default device
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(Microphone::devices(), (std::vector<std::string>{Microphone::kDefaultDeviceName}));
    // Half a second longer than the clip, which does not loop, so the recording has to end by
    // itself.
    loop().RunFor(1.5);
    EXPECT_FALSE(Microphone::IsRecording(""));
    EXPECT_EQ(Microphone::Start("Nobody", true, 1, 48000), nullptr);
    // A length of zero seconds is refused too.
    EXPECT_EQ(Microphone::Start("", true, 0, 48000), nullptr);
    EXPECT_TRUE(logs().Contains("Nobody"));
}

TEST_F(MixerTest, FileBackedMicrophonePlaysItsFileIntoTheInput) {
    const velk::testing::TempDir tmp("velk-mic");
    const auto path = tmp.path() / "voice.wav";
    AudioClip voice("voice", 1, 16000, std::vector<float>(16000, 0.5f));
    auto bytes = EncodeWavFloat(voice);
    ASSERT_TRUE(WriteFileAtomic(path.string(), std::string(bytes.begin(), bytes.end())));
    std::string error;
    auto dev = ClipMicrophone::FromFile("file", path.string(), false, &error);
    // The file is deleted before recording begins, so the device must have read its samples
    // already.
    std::filesystem::remove(path);
    ASSERT_NE(dev, nullptr) << error;
    Microphone::AddDevice(dev);
    auto clip = Microphone::Start("file", false, 2, 48000);
    loop().RunFor(1.5);
    EXPECT_FLOAT_EQ(clip->data()[100], 0.5f);
    // 1.5 s were recorded, which is 72000 frames, so this index was reached by the recording.
    EXPECT_FLOAT_EQ(clip->data()[48000 + 100], 0.0f);  // the file ended after one second
    EXPECT_EQ(ClipMicrophone::FromFile("x", "/nonexistent/velk.wav", true, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace velk
