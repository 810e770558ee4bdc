extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "velk/app/record/VideoRecorder.h"
#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioSource.h"
#include "velk/audio/Microphone.h"
#include "velk/audio/SystemMicrophone.h"
#include "velk/core/Core.h"
#include "velk/core/Resources.h"
#include "velk/render/Camera.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

// The zero defaults double as "not found": a file that cannot be opened gives count 0, and a
// stream that is absent leaves its size and length at 0, so the checks in the tests fail without a
// separate error path.
struct Streams {
    int count = 0;
    int width = 0, height = 0;
    double videoSeconds = 0, audioSeconds = 0;
};

// Reads the container back with libavformat, independently of the recorder. A failed open returns
// before anything needs closing, since avformat_open_input leaves no context behind on failure.
// With several streams of one kind, the last one's values stay.
Streams ProbeMp4(const std::string& path) {
    Streams s;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return s;
    avformat_find_stream_info(fmt, nullptr);
    s.count = static_cast<int>(fmt->nb_streams);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        // A stream's duration counts units of its own time_base, so 7680 units of 1/15360 s give
        // 0.5 s. An unknown duration is a negative marker in libavformat; the test for > 0 turns
        // it into 0 instead of a huge negative length.
        const double seconds = st->duration > 0 ? st->duration * av_q2d(st->time_base) : 0;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.width = st->codecpar->width;
            s.height = st->codecpar->height;
            s.videoSeconds = seconds;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.audioSeconds = seconds;
        }
    }
    avformat_close_input(&fmt);
    return s;
}

class VideoRecorderTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        std::string why;
        // Checked before the mixer, the data directory or any object is touched, so a machine
        // without offscreen GL has nothing of these to undo.
        if (!GraphicsAvailable(&why)) VELK_SKIP_OR_FAIL("no offscreen GL: " + why);
        AudioMixer::Reset();
        AudioMixer::AttachToCurrentLoop();
        // Remembered before the switch to the temporary directory, so TearDown can put it back for
        // tests that run later in the same process.
        previousData = AppPaths::DataDirectory();
        AppPaths::SetDataDirectory(data.string());

        auto* camGo = GameObject::Create("RecordCamera");
        camera = camGo->AddComponent<Camera>();
        camera->backgroundColor = {0.8f, 0.2f, 0.2f, 1};
        background = GameObject::Create("RecordBackground");
        // Background and camera object start inactive, which lets a test see that StartRecording
        // switches both on and that stopping switches both off again.
        background->SetActive(false);
        camGo->SetActive(false);
        recorder = GameObject::Create("Recorders")->AddComponent<VideoRecorder>();
        recorder->videoWidth = 48;
        recorder->videoHeight = 80;
        recorder->cameraToRender = camera;
        recorder->recordBackground = background;
    }
    void TearDown() override {
        AudioMixer::Reset();
        // GoogleTest runs TearDown even after SetUp has stopped early; previousData is then still
        // empty and must not be set as the directory.
        if (!previousData.empty()) AppPaths::SetDataDirectory(previousData);
        EngineFixture::TearDown();
    }
    // Tells two failures apart: no value means the callback did not run within the limit, while an
    // empty string means it ran but the recorder has no file to offer.
    std::optional<std::string> StopAndWait() {
        std::optional<std::string> path;
        // Must be set before StopRecording, as the callback may run from then on and drops its
        // path while pending is null.
        pending = &path;
        recorder->StopRecording();
        // The file is written on a worker; the recorder holds the virtual clock until it is.
        EXPECT_TRUE(testing::RunUntil(
            loop(), [&] { return path.has_value(); }, 30));
        return path;
    }
    // Captures the fixture rather than a result variable, because it is handed over at the start
    // of a recording, when the variable in StopAndWait does not exist yet.
    VideoRecorder::EndCallback Callback() {
        return [this](const std::string& p) {
            if (pending) *pending = p;
        };
    }
    testing::TempDir tmp{"velk-video"};
    // Refers into tmp, so tmp has to stay declared above it: members are initialised in the order
    // of their declaration.
    const std::filesystem::path& data = tmp.path();
    std::string previousData;
    Camera* camera = nullptr;
    GameObject* background = nullptr;
    VideoRecorder* recorder = nullptr;
    std::optional<std::string>* pending = nullptr;
};

TEST_F(VideoRecorderTest, RecordsTheCameraAndTheVoiceForTheRecordedTime) {
    auto* voice = GameObject::Create("Microphone")->AddComponent<AudioSource>();
    // One second of constant 0.25 on two channels at 48000 Hz; looping keeps the source sounding
    // however long the recording runs.
    voice->set_clip(
        std::make_shared<AudioClip>("voice", 2, 48000, std::vector<float>(48000 * 2, 0.25f)));
    voice->set_loop(true);
    voice->Play();
    recorder->recordMicrophone = voice;

    recorder->StartRecording(Callback());
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_TRUE(camera->gameObject()->activeSelf());
    EXPECT_TRUE(background->activeSelf());
    for (int i = 0; i < 15; ++i) loop().Step();  // 0.5 s at the fixture's 30 fps
    EXPECT_EQ(recorder->framesRecorded(), 15u);
    auto path = StopAndWait();
    ASSERT_TRUE(path.has_value());
    ASSERT_FALSE(path->empty()) << recorder->lastError();
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), data / "Video");
    EXPECT_FALSE(camera->gameObject()->activeSelf());
    EXPECT_FALSE(background->activeSelf());

    Streams s = ProbeMp4(*path);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.width, 48);
    EXPECT_EQ(s.height, 80);
    // 15 frames at 30 fps are 0.5 s. The tolerance of 0.04 s is a little more than one frame
    // (0.033 s), so one frame or audio packet of rounding at the end passes.
    EXPECT_NEAR(s.videoSeconds, 0.5, 0.04);
    EXPECT_NEAR(s.audioSeconds, 0.5, 0.04);
}

TEST_F(VideoRecorderTest, WithoutVoiceAndOnBadSettings) {
    recorder->isRecordVoice = false;
    recorder->StartRecording(Callback());
    // A second start while recording is ignored.
    recorder->StartRecording(
        [](const std::string&) { ADD_FAILURE() << "second recording started"; });
    for (int i = 0; i < 6; ++i) loop().Step();
    auto path = StopAndWait();
    ASSERT_TRUE(path && !path->empty()) << recorder->lastError();
    // With the voice switched off the file holds the video stream alone, not a second, silent one.
    EXPECT_EQ(ProbeMp4(*path).count, 1);

    recorder->videoWidth = 1;  // not recordable: the callback gets an empty path at once
    std::optional<std::string> failed;
    // No loop step follows before the check, so the callback has to run inside StartRecording
    // itself.
    recorder->StartRecording([&](const std::string& p) { failed = p; });
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->empty());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->lastError().empty());
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The default microphone feeds the recording source, which plays it from the write position
// once samples are in; without any microphone the start says so at once and nothing waits.
TEST_F(VideoRecorderTest, MicrophoneStartsPlaysAndIsMissedCleanly) {
    auto* voice = GameObject::Create("Microphone")->AddComponent<AudioSource>();
    recorder->recordMicrophone = voice;

    // No device registered and no input fed by the app.
    Microphone::Reset();
    MicrophoneFeed::Instance().Reset();
    EXPECT_FALSE(recorder->StartMicrophone());
    EXPECT_TRUE(logs().Contains("VideoRecorder: no microphone ("));
    EXPECT_EQ(recorder->microphoneDevice(), "");
    EXPECT_FALSE(voice->isPlaying());

    Microphone::AddDevice(std::make_shared<ToneMicrophone>("Desk Microphone"));
    ASSERT_TRUE(recorder->StartMicrophone());
    EXPECT_EQ(recorder->microphoneDevice(), "Desk Microphone");
    ASSERT_TRUE(voice->clip());
    EXPECT_EQ(voice->clip()->frequency(), 48000);
    // The clip is a ring of one minute: 48000 * 60 = 2,880,000 samples, which the source loops
    // over while the microphone keeps writing.
    EXPECT_EQ(voice->clip()->samples(), 48000 * 60);
    // Starting the device does not start playback; that happens in one of the following loop
    // steps, when samples have come in.
    EXPECT_FALSE(voice->isPlaying());
    for (int i = 0; i < 3; ++i) loop().Step();
    EXPECT_TRUE(voice->isPlaying());
    EXPECT_TRUE(voice->loop());
    EXPECT_GT(voice->timeSamples(), 0);
    // Devices are registered through static calls, so the tone device would otherwise stay for
    // whatever test runs next.
    Microphone::Reset();
}

}  // namespace
}  // namespace velk
