#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <sstream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "CVideoEncoder.h"
#include "InProcessHost.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/app/record/UniSamePanel.h"
#include "velk/app/record/VideoRecorder.h"
#include "velk/audio/AudioClip.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/core/Core.h"
#include "velk/core/Time.h"
#include "velk/frame/FrameLoop.h"
#include "velk/host/runner/ScriptRunner.h"
#include "velk/input/Input.h"
#include "velk/log/Log.h"
#include "velk/media/GifDecoder.h"
#include "velk/media/Image.h"
#include "velk/render/Camera.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/Require.h"
#include "velk/testing/TempDir.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"

namespace {

// A "recorded" step: the number of frames the video recorder took and the folder its videos go to.
void AddRecordedStep(velk::host::ScriptRunner& runner, size_t& recorded,
                     std::filesystem::path& videos) {
    runner.AddStep("recorded", {}, [&](const velk::Json&, velk::host::ScriptRunner&, std::string&) {
        if (auto* recorder = velk::GameObject::FindObjectOfType<velk::VideoRecorder>(true))
            recorded = recorder->framesRecorded();
        videos = velk::AppPaths::InData("Video");
        return velk::host::StepStatus::Ok;
    });
}

// The local services' task for avatar 1001: a video routine to the served bgm.mp3.
void SetVideoTask(velk::testing::LocalServices& services, const std::string& taskId) {
    velk::devserver::TaskConfig task;
    task.kind = "video";
    task.taskId = taskId;
    task.bgm = services.baseUrl() + "/static/bgm.mp3";
    services.server().SetTask(1001, task);
}

// The host step that opens the video view of avatar 1001 with the local services' token.
std::string OpenVideoView() {
    return std::string(R"({"host": {"type": "to_unity_send_token", "content": {"token": ")") +
           velk::testing::kServiceToken + R"(", "scene": "video", "avatar_id": "1001"}}})";
}

struct Result {
    int code;
    std::string out;
    std::string err;
};

// This process's folder: data folders, outputs and files the tests hand to velk-host.
const std::filesystem::path& Scratch() {
    return velk::testing::ProcessTempDir().path();
}

Result RunHost(std::vector<std::string> args, const std::string& input = "",
               const velk::host::RunnerExtension& extend = {}) {
    velk::log::ScopedCapture quiet;
    // One data folder per test: ctest runs the tests of this file as parallel processes, and
    // each run starts local services on that folder.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string data = (Scratch() / ("data_" + std::string(info ? info->name() : "main"))).string();
    args.insert(args.begin(), {"--data-dir", data});
    auto r = velk::host_test::RunHostMain(std::move(args), input, extend);
    return {r.code, std::move(r.out), std::move(r.err)};
}

TEST(ScriptRunnerTest, StandardOutputHoldsExactlyTheHostMessages) {
    auto r = RunHost({"-"}, R"(# comment

  # indented comment
{"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"background": true}
{"background": false}
{"until": "from_unity_request_token", "timeout": 0}
{"wait": 0.1}
)");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"type\":\"from_unity_load_complete\"}\n"
              "{\"type\":\"from_unity_request_ip\"}\n"
              "{\"type\":\"from_unity_request_token\"}\n");
    EXPECT_EQ(r.err, "");
}

TEST(ScriptRunnerTest, EachUntilTakesItsOwnMessage) {
    auto r = RunHost({"-"}, R"({"background": true}
{"background": false}
{"background": true}
{"background": false}
{"until": "from_unity_request_ip", "timeout": 0}
{"until": "from_unity_request_ip", "timeout": 0}
{"until": "from_unity_request_token", "timeout": 0}
{"until": "from_unity_request_ip", "timeout": 0.5}
)");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velk-host: line 8: no \"from_unity_request_ip\" message within 0.5 s\n");
}

TEST(ScriptRunnerTest, NamedStepsFindActiveObjectsByNameOrPath) {
    // The panels' root is active; the overlay's loading indicator of the same name is hidden.
    auto r = RunHost({"-"}, R"({"tap": "Loading"}
{"tap": "RootCanvas/Loading"}
{"drag": {"from": "Loading", "to": [10, 10], "frames": 2}}
{"pinch": {"at": "Loading", "from": 100, "to": 300, "frames": 3}}
{"tap": "UniLogTxt/Loading"}
)");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(
        r.err,
        "velk-host: line 5: no active UI element or scene object is named \"UniLogTxt/Loading\"\n");
}

TEST(ScriptRunnerTest, NamedStepsTellSeveralMatchesApart) {
    // The view is an instance of its template: its path answers to the template's name too.
    auto r = RunHost(
        {"-"},
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"tap": "CustomizeView/saveProfileBtn"}
{"tap": "saveProfileBtn/Text"}
{"tap": "Text"}
)");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("velk-host: line 5: \"Text\" names "), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("CustomizeView(Clone)/BottomPanel/SelectionPanel/Panel_Dress/Tabs/hairBtn/Text"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; use a longer path"), std::string::npos) << r.err;
}

TEST(ScriptRunnerTest, BadLinesExitTwoNamingTheLine) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "not valid JSON"},
        {"[1]", "a step must be a JSON object"},
        {"{}", "a step must be a JSON object"},
        {R"({"jump": 1})", "unknown step \"jump\""},
        {R"({"wait": 1, "timeout": 2})", "unexpected key \"timeout\" in a \"wait\" step"},
        {R"({"wait": -1})", "\"wait\" must be a number of seconds from 0 to 86400"},
        {R"({"wait": "1"})", "\"wait\" must be a number of seconds from 0 to 86400"},
        {R"({"until": 5})", "\"until\" must name a message type"},
        {R"({"until": "x", "timeout": "soon"})",
         "\"timeout\" must be a number of seconds from 0 to 86400"},
        {R"({"background": 1})", "\"background\" must be true or false"},
        {R"({"host": 12})", "\"host\" must be an object (or a string of raw text)"},
        {R"({"tap": [1]})", "\"tap\" must be [x, y] in screen pixels or the name of an element"},
        {R"({"tap": [1, "2"]})",
         "\"tap\" must be [x, y] in screen pixels or the name of an element"},
        {R"({"drag": {"from": [0, 0]}})",
         "\"drag\" must be {\"from\": [x, y] or NAME, \"to\": [x, y], \"frames\": 1..3600}"},
        {R"({"drag": {"from": [0, 0], "to": [1, 1], "frames": 0}})",
         "\"drag\" must be {\"from\": [x, y] or NAME, \"to\": [x, y], \"frames\": 1..3600}"},
        // Names that match nothing, by name and by path.
        {R"({"tap": "Button_Nowhere"})",
         "no active UI element or scene object is named \"Button_Nowhere\""},
        {R"({"drag": {"from": "Nope/Toast", "to": [1, 1]}})",
         "no active UI element or scene object is named \"Nope/Toast\""},
        {R"({"pinch": {"at": [1, 1], "from": 10}})",
         "\"pinch\" must be {\"at\": [x, y] or NAME, \"from\": D1, \"to\": D2, \"frames\": "
         "1..3600} "
         "(distances in pixels)"},
        {R"({"key": "F13"})",
         "\"key\" must name a key (\"A\"..\"Z\", \"0\"..\"9\", \"Space\", \"Return\", \"Escape\", "
         "...)"},
    };
    for (const auto& c : cases) {
        auto r =
            RunHost({"-"}, std::string("# first\n{\"wait\": 0}\n") + c.line + "\n{\"wait\": 0}\n");
        EXPECT_EQ(r.code, 2) << c.line;
        EXPECT_EQ(r.err, std::string("velk-host: line 3: ") + c.reason + "\n") << c.line;
        EXPECT_EQ(r.out, "");
    }
}

// A host object nested `depth` levels (its "x" member holds the rest).
std::string NestedHostStep(int depth) {
    return R"({"host": {"type": "x", "x": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}}\n";
}

TEST(ScriptRunnerTest, DeepStepsAreRefusedBeforeTheyAreParsedOrWritten) {
    const std::string refused =
        "velk-host: line 1: nested deeper than 65 levels (a host message may nest 64)\n";
    for (int depth : {65, 100000}) {
        auto r = RunHost({"-"}, NestedHostStep(depth) + "{\"wait\": 0}\n");
        EXPECT_EQ(r.code, 2) << depth;
        EXPECT_EQ(r.err, refused) << depth;
    }
    // The deepest host message the bridge takes still goes through, and raw text of any depth
    // reaches the bridge, which drops it and says why.
    const std::string out = (Scratch() / "deep_out").string();
    auto r = RunHost({"--out", out, "-"},
                     NestedHostStep(64) + "{\"host\": \"" + std::string(100000, '[') + "\"}\n");
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream log(out + "/engine.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Dropped a host message nested deeper than 64 levels (100000 bytes)"),
              std::string::npos);
    EXPECT_EQ(text.find("not a JSON object"), std::string::npos);
}

// The soak of bench/host (100 cycles, 1,000 switches there) in short: avatar generate-and-
// destroy cycles and scene switches in one run. Under the sanitizer build LeakSanitizer checks
// the process at its end; bench_host_soak prints the resident memory of the long run.
TEST(ScriptRunnerTest, ShortSoakOfAvatarCyclesAndSceneSwitches) {
    auto token = [](const char* scene) {
        return std::string(
                   R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": ")") +
               scene + R"(", "avatar_id": "1001"}}})" + "\n";
    };
    std::string script;
    for (int c = 0; c < 5; ++c)
        script += token("customize") +
                  "{\"until\": \"from_unity_load_complete\", \"timeout\": 60}\n{\"wait\": 1.1}\n" +
                  token("init") + "{\"wait\": 1.1}\n";
    for (int s = 0; s < 30; ++s)
        script += token(s % 2 ? "init" : "customize") + "{\"wait\": 1.1}\n";
    auto r = RunHost({"-"}, script);
    EXPECT_EQ(r.code, 0) << r.err;
    // Every customise view showed its avatar: the five cycles and the fifteen switches to it.
    size_t shown = 0;
    for (size_t pos = 0; (pos = r.out.find("from_unity_load_complete", pos)) != std::string::npos;
         ++pos)
        ++shown;
    EXPECT_GE(shown, 20u);
}

TEST(ScriptRunnerTest, AnEmptyTokenIsRefusedBeforeTheRequestGoesOut) {
    // The refused header fails the avatar request at once; the request still goes out without
    // it and fails on its own in the next frame (the virtual clock holds for its answer), while
    // the first failure's notice is still up: the view shows its notice and closes.
    const std::string out = (Scratch() / "empty_token").string();
    auto r = RunHost(
        {"--out", out, "-"},
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_close_scene", "timeout": 5}
)");
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream log(out + "/engine.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const size_t refused = text.find("[VeLK-API] error: msg_911_error");
    const size_t answered = text.find("GET /api/v1/users/getAvatarById -> 401");
    ASSERT_NE(refused, std::string::npos);
    ASSERT_NE(answered, std::string::npos);
    EXPECT_LT(refused, answered);
}

// An outage of the local services longer than a request used to hold the virtual clock: the
// avatar request in flight waits it out in wall time, as it would on the real clock, and the
// view opens instead of failing on a time-out that raced ahead in frame time.
TEST(ScriptRunnerTest, AnOutageIsWaitedOutAsOnTheRealClock) {
    const std::string open =
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 30}
)";
    // Frame time when the script ended (the frame the view opened in).
    double ended = -1;
    auto clock = [&ended](velk::host::ScriptRunner&) {
        velk::FrameLoop::Current()->AddSystem(velk::FrameLoop::Phase::EndOfFrame,
                                              [&ended] { ended = velk::Time::time(); });
    };
    // Each run from an empty data folder: the avatar is fetched, not read from the cache.
    const auto data = Scratch() / "data_AnOutageIsWaitedOutAsOnTheRealClock";
    std::filesystem::remove_all(data);
    auto calm = RunHost({"-"}, open, clock);
    ASSERT_EQ(calm.code, 0) << calm.err;
    const double calmEnd = ended;

    std::filesystem::remove_all(data);
    const auto start = std::chrono::steady_clock::now();
    auto r = RunHost({"-"}, "{\"network\": \"down\", \"seconds\": 6}\n" + open, clock);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(r.out, calm.out);
    // The request held frame time through the outage: the view opened at the same frame.
    EXPECT_EQ(ended, calmEnd);

    auto bad = RunHost({"-"}, "{\"network\": \"down\", \"seconds\": -1}\n");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("\"network\" must be"), std::string::npos) << bad.err;
}

// Recordings a killed run never finished are removed when the next run starts; a recording
// being written right now (touched moments ago) and finished files stay.
TEST(ScriptRunnerTest, UnfinishedRecordingsOfAKilledRunGoAtStart) {
    namespace fs = std::filesystem;
    const fs::path data = Scratch() / "data_UnfinishedRecordingsOfAKilledRunGoAtStart";
    fs::create_directories(data / "Video");
    fs::create_directories(data / "gif");
    const fs::path files[] = {data / "Video" / "VID_1.mp4.part", data / "gif" / "A_x.gif.part",
                              data / "Video" / "VID_2.mp4.part", data / "Video" / "VID_0.mp4"};
    for (const auto& f : files) std::ofstream(f) << "bytes";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i : {0, 1, 3}) fs::last_write_time(files[i], old);
    auto r = RunHost({"-"}, "{\"wait\": 0}\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[2]));  // fresh: may be another run's
    EXPECT_TRUE(fs::exists(files[3]));  // a finished recording
}

// What the engine's input sees in each frame of a script, as "B x,y" (began), "M x,y" (moved),
// "E x,y" (ended), "A+" / "A-" (key A down / up) or "-" (nothing changed).
velk::host::RunnerExtension RecordInputFrames(std::vector<std::string>& frames) {
    return [&frames](velk::host::ScriptRunner&) {
        velk::FrameLoop::Current()->AddSystem(velk::FrameLoop::Phase::Update, [&frames] {
            std::string seen;
            for (int i = 0; i < velk::Input::touchCount(); ++i) {
                const velk::Touch t = velk::Input::GetTouch(i);
                const char* phase = t.phase == velk::TouchPhase::Began   ? "B"
                                    : t.phase == velk::TouchPhase::Moved ? "M"
                                    : t.phase == velk::TouchPhase::Ended ? "E"
                                                                         : "S";
                char text[64];
                std::snprintf(text, sizeof text, "%s %.1f,%.1f", phase, t.position.x, t.position.y);
                seen += text;
            }
            if (velk::Input::GetKeyDown(velk::KeyCode::A)) seen += "A+";
            if (velk::Input::GetKeyUp(velk::KeyCode::A)) seen += "A-";
            frames.push_back(seen.empty() ? "-" : seen);
        });
    };
}

TEST(ScriptRunnerTest, InputStepsInjectWhatTheySayOneFrameEachAndSayNothing) {
    std::vector<std::string> frames;
    auto r = RunHost({"-"},
                     "{\"tap\": [10, 20]}\n"
                     "{\"drag\": {\"from\": [0, 0], \"to\": [60, 6], \"frames\": 3}}\n"
                     "{\"key\": \"a\"}\n",
                     RecordInputFrames(frames));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(frames,
              (std::vector<std::string>{"B 10.0,20.0", "E 10.0,20.0", "B 0.0,0.0", "M 20.0,2.0",
                                        "M 40.0,4.0", "M 60.0,6.0", "E 60.0,6.0", "A+", "A-"}));
}

// Input injection on the host-built avatar against the local services: with the customise
// view's body-shape tab open (its tab button is not built yet, so the script's own step opens
// it), a tap on the "thin" slider, given by name, lands half way along its track: the slider
// reads 0.5, its hint "50", and the slider manager sends the blend-shape change once. A tap
// beside the sliders changes nothing.
TEST(ScriptRunnerTest, ATapOnABodySliderMovesItAndSendsTheBlendShape) {
    auto changes = std::make_shared<std::vector<std::pair<std::string, float>>>();
    std::vector<std::string> sliders;  // slider 1's value and hint at each {"slider": 1} step
    std::size_t handler = 0;
    auto extend = [&](velk::host::ScriptRunner& runner) {
        using velk::host::StepStatus;
        runner.AddStep(
            "body_shape_tab", {},
            [&](const velk::Json&, velk::host::ScriptRunner&, std::string& error) {
                auto* panels =
                    velk::GameObject::FindObjectOfType<velk::CustomizePanelController>(true);
                if (!panels) {
                    error = "no customise panels";
                    return StepStatus::BadLine;
                }
                panels->PopulateBlendShapes(nullptr);
                handler = velk::VelkEventSystem::Instance()->AddEventHandler<std::string, float>(
                    velk::EventDef::Event_ChangeBlendshape,
                    [changes](const std::string& name, float weight) {
                        changes->emplace_back(name, weight);
                    });
                return StepStatus::Ok;
            });
        runner.AddStep(
            "slider", {}, [&](const velk::Json&, velk::host::ScriptRunner&, std::string& error) {
                auto* manager = velk::GameObject::FindObjectOfType<velk::BsSliderManager>(true);
                velk::UniSliderItem* item = manager ? manager->slider1.get() : nullptr;
                if (!item || !item->slider.get() || !item->txtSliderHint.get()) {
                    error = "no body slider";
                    return StepStatus::BadLine;
                }
                char text[64];
                std::snprintf(text, sizeof text, "%.2f %s", item->slider->value(),
                              item->txtSliderHint->text.c_str());
                sliders.push_back(text);
                return StepStatus::Ok;
            });
    };
    auto r = RunHost(
        {"-"},
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"tap": "stepBtn_Dress"}
{"wait": 0.5}
{"body_shape_tab": true}
{"wait": 0.5}
{"slider": 1}
{"tap": [164, 1220]}
{"slider": 1}
{"tap": "slider1"}
{"wait": 0.1}
{"slider": 1}
)",
        extend);
    velk::VelkEventSystem::Instance()->RemoveEventHandler(velk::EventDef::Event_ChangeBlendshape,
                                                          handler);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"type\":\"from_unity_load_complete\"}\n");
    EXPECT_EQ(sliders, (std::vector<std::string>{"0.00 0", "0.00 0", "0.50 50"}));
    EXPECT_EQ(*changes, (std::vector<std::pair<std::string, float>>{{"thin_body", 50.0f}}));
}

// An MP4 read back with libavformat: its streams, its video frames decoded to RGB and its
// audio decoded to mono.
struct Mp4File {
    std::string videoCodec, audioCodec;
    int videoStreams = 0, audioStreams = 0;
    int width = 0, height = 0;
    double seconds = 0;
    std::vector<std::vector<uint8_t>> frames;  // RGB24 rows from the top
    int sampleRate = 0;
    std::vector<float> audio;  // the channels' mean
    int decodeErrors = 0;      // packets a decoder refused and error lines it logged
};

// Error lines the codec libraries log while a file is read (a decoder that conceals damage
// still returns frames).
std::atomic<int> g_avErrors{0};
void CountAvErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR) ++g_avErrors;
}

Mp4File ReadMp4(const std::string& path) {
    Mp4File f;
    g_avErrors = 0;
    av_log_set_callback(CountAvErrors);
    struct Restore {
        ~Restore() { av_log_set_callback(av_log_default_callback); }
    } restore;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return f;
    avformat_find_stream_info(fmt, nullptr);
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const char* name = avcodec_get_name(st->codecpar->codec_id);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++f.videoStreams;
            video = static_cast<int>(i);
            f.videoCodec = name;
            f.width = st->codecpar->width;
            f.height = st->codecpar->height;
            f.seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++f.audioStreams;
            f.audioCodec = name;
        }
    }
    int audio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = static_cast<int>(i);
    auto open = [&](int stream) -> AVCodecContext* {
        if (stream < 0) return nullptr;
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
        AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (ctx && (avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) < 0 ||
                    avcodec_open2(ctx, codec, nullptr) < 0))
            avcodec_free_context(&ctx);
        return ctx;
    };
    AVCodecContext* dec = open(video);
    AVCodecContext* adec = open(audio);
    {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        auto drain = [&] {
            while (dec && avcodec_receive_frame(dec, frame) >= 0) {
                sws = sws_getCachedContext(
                    sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                    f.width, f.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
                // The scaler writes whole aligned rows (and a little past them): padded rows
                // first, then packed.
                const int row = f.width * 3, stride = (row + 63) / 64 * 64;
                std::vector<uint8_t> padded(static_cast<size_t>(stride * (f.height + 1)));
                uint8_t* out[1] = {padded.data()};
                const int strides[1] = {stride};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, strides);
                std::vector<uint8_t> rgb(static_cast<size_t>(row * f.height));
                for (int y = 0; y < f.height; ++y)
                    std::copy_n(padded.begin() + y * stride, row, rgb.begin() + y * row);
                f.frames.push_back(std::move(rgb));
            }
        };
        auto drainAudio = [&] {
            while (adec && avcodec_receive_frame(adec, frame) >= 0) {
                f.sampleRate = frame->sample_rate;
                const int channels = frame->ch_layout.nb_channels;
                if (frame->format != AV_SAMPLE_FMT_FLTP || channels < 1) {
                    ++f.decodeErrors;
                    continue;
                }
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += reinterpret_cast<const float*>(frame->extended_data[c])[i];
                    f.audio.push_back(sum / static_cast<float>(channels));
                }
            }
        };
        while (av_read_frame(fmt, packet) >= 0) {
            if (packet->stream_index == video && dec) {
                if (avcodec_send_packet(dec, packet) < 0) ++f.decodeErrors;
                drain();
            } else if (packet->stream_index == audio && adec) {
                if (avcodec_send_packet(adec, packet) < 0) ++f.decodeErrors;
                drainAudio();
            }
            av_packet_unref(packet);
        }
        if (dec) avcodec_send_packet(dec, nullptr);
        drain();
        if (adec) avcodec_send_packet(adec, nullptr);
        drainAudio();
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&adec);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    f.decodeErrors += g_avErrors;
    return f;
}

// Mean absolute difference of two RGB24 frames over columns [x0, x1) and rows [y0, y1).
double RegionChange(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0,
                    int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>((y * width + x) * 3 + c);
                sum += std::abs(int(a[i]) - int(b[i]));
            }
    return sum / ((x1 - x0) * (y1 - y0) * 3);
}

// Loudness over time: the RMS of 50 ms of `samples` (mono, or interleaved `channels`) every
// `hop` seconds.
std::vector<double> Envelope(const std::vector<float>& samples, int rate, int channels,
                             double hop) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t window = static_cast<size_t>(rate / 20) * ch;
    const size_t step = static_cast<size_t>(hop * rate) * ch;
    std::vector<double> out;
    for (size_t at = 0; window > 0 && step > 0 && at + window <= samples.size(); at += step) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

// How closely `part` follows the looping `whole` (sampled `stride` times as often) at the best
// offset: the Pearson correlation.
double BestCorrelation(const std::vector<double>& part, const std::vector<double>& whole,
                       size_t stride) {
    if (part.size() < 2 || whole.empty()) return 0;
    double best = -1;
    for (size_t lag = 0; lag < whole.size(); ++lag) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        const double n = double(part.size());
        for (size_t i = 0; i < part.size(); ++i) {
            const double a = part[i], b = whole[(lag + i * stride) % whole.size()];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
        if (var > 0) best = std::max(best, (sab - sa * sb / n) / std::sqrt(var));
    }
    return best;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A video task, end to end under velk-host on the host-built avatars against the local
// services: the task backend's video task opens the same-pose panel with its music; the
// background chooser opens on bg_Btn with the content's backgrounds as thumbnails and "none"
// chosen, a tap on one shows it behind the dancers, a tap outside closes the chooser; a tap on
// save-and-back records the routine, uploads the MP4 and posts the report, and the view closes.
// The MP4 holds H.264 and AAC, lasts the routine plus half a second (within one frame), shows
// the chosen background and both dancers moving; the object store holds the same bytes as the
// recording on the device, and the report is exactly what the backend must get. (The script
// shrinks the recorder's frames, so the test stays quick; the flow is the same.)
TEST(ScriptRunnerTest, SaveAndBackOnAVideoTaskUploadsAndReportsTheMp4) {
    const std::string content = velk::testing::SampleContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("no sample content");
    // The services of this test serve the content's music, as velk-host --service local does.
    velk::testing::LocalServices services(
        {}, [&](velk::devserver::Options& o) { o.staticDir = content + "/Music"; });
    ASSERT_TRUE(services.ok());
    SetVideoTask(services, "T-7");
    std::vector<std::string> chooser;
    float routine = 0;
    size_t recorded = 0;
    std::filesystem::path videos;  // the app's video folder
    auto extend = [&](velk::host::ScriptRunner& runner) {
        using velk::host::StepStatus;
        runner.AddStep("small_video", {},
                       [](const velk::Json&, velk::host::ScriptRunner&, std::string& error) {
                           auto* recorder =
                               velk::GameObject::FindObjectOfType<velk::VideoRecorder>(true);
                           if (!recorder) {
                               error = "no video recorder";
                               return StepStatus::BadLine;
                           }
                           recorder->videoWidth = 90;
                           recorder->videoHeight = 160;
                           return StepStatus::Ok;
                       });
        // What the chooser shows: open or not, the click catcher, the items with a thumbnail,
        // the marked one, the background behind the dancers on screen and in the recording.
        runner.AddStep(
            "chooser", {}, [&](const velk::Json&, velk::host::ScriptRunner&, std::string& error) {
                auto* panel = velk::GameObject::FindObjectOfType<velk::UniSamePanel>(false);
                if (!panel || !panel->bgList.get()) {
                    error = "no video panel";
                    return StepStatus::BadLine;
                }
                routine = panel->anim_time;
                std::string seen = panel->BgOpen() ? "open" : "closed";
                seen += panel->bgClick->activeSelf() ? " catcher" : "";
                std::string items, marked;
                velk::Transform* list = panel->bgList->transform();
                for (int i = 0; i < list->childCount(); ++i) {
                    velk::GameObject* item = list->GetChild(i)->gameObject();
                    auto* icon = item->transform()
                                     ->Find("Icon")
                                     ->gameObject()
                                     ->GetComponent<velk::RawImage>();
                    items += (items.empty() ? "" : ",") + item->name() + (icon->texture ? "+" : "");
                    if (item->transform()->Find("Selected")->gameObject()->activeSelf())
                        marked += item->name();
                }
                auto shown = [](velk::RawImage* image) {
                    return image && image->enabled() && image->texture ? "picture" : "none";
                };
                seen += " [" + items + "] marked " + marked + " shown " +
                        shown(panel->bgImage.get()) + "/" + shown(panel->recordBgImage.get());
                chooser.push_back(seen);
                return StepStatus::Ok;
            });
        AddRecordedStep(runner, recorded, videos);
    };
    const std::string open = OpenVideoView();
    auto r = RunHost({"--settings", services.settingsFile(), "-"}, open + R"(
{"small_video": true}
{"until": "from_unity_load_complete", "timeout": 60}
{"wait": 1}
{"chooser": true}
{"tap": "bg_Btn"}
{"wait": 0.5}
{"chooser": true}
{"tap": "bg_beach"}
{"wait": 0.1}
{"chooser": true}
{"tap": [360, 1200]}
{"wait": 0.5}
{"chooser": true}
{"tap": "saveAndBack_Btn"}
{"until": "from_unity_close_scene", "timeout": 120}
{"recorded": true}
)",
                     extend);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"type\":\"from_unity_load_complete\"}\n{\"type\":\"from_unity_close_scene\"}\n");
    const std::string all =
        "bg_beach+,bg_city+,bg_forest+,bg_studio+,bg_night+,bg_snow+,"
        "bg_desert+,bg_space+]";
    EXPECT_EQ(chooser, (std::vector<std::string>{
                           "closed [bgNone," + all + " marked bgNone shown none/none",
                           "open catcher [bgNone," + all + " marked bgNone shown none/none",
                           "open catcher [bgNone," + all + " marked bg_beach shown picture/picture",
                           "closed [bgNone," + all + " marked bg_beach shown picture/picture"}));

    // The recording left on the device, its upload and its report.
    std::vector<std::filesystem::path> mp4s;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(videos, ec)) mp4s.push_back(e.path());
    ASSERT_EQ(mp4s.size(), 1u);
    const std::string key = "Avatar/Video/" + mp4s[0].filename().string();
    const auto reports = services.ReportsOf("uploadPtk");
    ASSERT_EQ(reports.size(), 1u) << r.out;
    EXPECT_EQ(reports[0].body,
              R"({"code":"200","avatar_id":1001,"task_id":"T-7","url":")" + key + "\"}");
    auto stored =
        velk::storage::ObjectStorageClient(services.StorageConfig()).GetObject("velk-dev", key);
    ASSERT_TRUE(stored.ok()) << stored.Describe();
    const std::string local = ReadBytes(mp4s[0]);
    EXPECT_EQ(stored.content.size(), local.size());
    EXPECT_TRUE(stored.content == local);

    const Mp4File mp4 = ReadMp4(mp4s[0].string());
    EXPECT_EQ(mp4.videoStreams, 1);
    EXPECT_EQ(mp4.videoCodec, "h264");
    EXPECT_EQ(mp4.audioStreams, 1);  // the task's music
    EXPECT_EQ(mp4.audioCodec, "aac");
    EXPECT_EQ(mp4.decodeErrors, 0);
    // The soundtrack is the served music: as loud, and its loudness rises and falls with the
    // tune's notes (compared with bgm.mp3 at the best offset into its loop).
    const std::string bgmBytes = ReadBytes(content + "/Music/bgm.mp3");
    velk::AudioDecodeResult bgm = velk::DecodeCompressedAudio(bgmBytes.data(), bgmBytes.size());
    ASSERT_TRUE(bgm.ok()) << bgm.message;
    EXPECT_NEAR(static_cast<double>(mp4.audio.size()) / std::max(1, mp4.sampleRate),
                static_cast<double>(recorded) * (1.0 / 30), 0.03);
    // 50 ms windows every 50 ms of the recording, every 5 ms of the music (offsets to 5 ms).
    const std::vector<double> heard = Envelope(mp4.audio, mp4.sampleRate, 1, 0.05);
    const std::vector<double> served =
        Envelope(bgm.clip->data(), bgm.clip->frequency(), bgm.clip->channels(), 0.005);
    double heardRms = 0, servedRms = 0;
    for (double v : heard) heardRms += v * v / double(heard.size());
    for (double v : served) servedRms += v * v / double(served.size());
    EXPECT_GT(std::sqrt(heardRms), 0.5 * std::sqrt(servedRms));
    EXPECT_GT(BestCorrelation(heard, served, 10), 0.9);
    EXPECT_EQ(mp4.width, 90);
    EXPECT_EQ(mp4.height, 160);
    const double frame = 1.0 / 30;
    ASSERT_GT(routine, 1.0f);
    EXPECT_NEAR(static_cast<double>(recorded) * frame, routine + 0.5, frame);
    EXPECT_NEAR(mp4.seconds, static_cast<double>(recorded) * frame, frame);
    ASSERT_EQ(mp4.frames.size(), recorded);
    // Behind the dancers: the beach picture (same aspect as the frame), not the camera's clear
    // colour; its sky in the top rows.
    auto picture = velk::media::DecodePng(ReadBytes(content + "/Backgrounds/bg_beach.png").data(),
                                          ReadBytes(content + "/Backgrounds/bg_beach.png").size());
    ASSERT_TRUE(picture.ok());
    const velk::media::Image& beach = picture.value();
    const std::vector<uint8_t>& first = mp4.frames.front();
    for (int c = 0; c < 3; ++c) {
        const int x = 4, y = 4;
        const int px = x * static_cast<int>(beach.width) / 90,
                  py = y * static_cast<int>(beach.height) / 160;
        EXPECT_NEAR(first[static_cast<size_t>((y * 90 + x) * 3 + c)],
                    beach.rgba[static_cast<size_t>((py * beach.width + px) * 4 + c)], 16)
            << "channel " << c;
    }
    // Both dancers move: the man on the left half, the woman on the right, between frames a
    // tenth of a second apart, all through the recording. (The routine swings to and fro, so
    // frames further apart can show the same pose.)
    for (size_t i = 0; i + 3 < mp4.frames.size(); i += 10) {
        const auto& a = mp4.frames[i];
        const auto& b = mp4.frames[i + 3];
        EXPECT_GT(RegionChange(a, b, 90, 0, 45, 30, 140), 2.0) << "man, frame " << i;
        EXPECT_GT(RegionChange(a, b, 90, 45, 90, 30, 140), 2.0) << "woman, frame " << i;
    }
}

// What the speakers play: the video panel's preview music, as loud as the served file and
// following its tune, the device's lead behind the mixer; after the music button stops it,
// silence to the last sample. The written sound is the same on every run of the script.
TEST(ScriptRunnerTest, TheVideoPanelsMusicReachesTheSpeakersAndStops) {
    const std::string content = velk::testing::SampleContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("no sample content");
    velk::testing::LocalServices services(
        {}, [&](velk::devserver::Options& o) { o.staticDir = content + "/Music"; });
    ASSERT_TRUE(services.ok());
    SetVideoTask(services, "T-9");
    double stoppedAt = 0;
    auto extend = [&](velk::host::ScriptRunner& runner) {
        runner.AddStep("mark", {},
                       [&](const velk::Json&, velk::host::ScriptRunner& r, std::string&) {
                           stoppedAt = velk_host_time(r.host());
                           return velk::host::StepStatus::Ok;
                       });
    };
    const std::string script =
        std::string(R"({"host": {"type": "to_unity_send_token", "content": {"token": ")") +
        velk::testing::kServiceToken + R"(", "scene": "video", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"wait": 3}
{"mark": true}
{"tap": "music_Btn"}
{"wait": 1}
)";
    const std::string wav = (Scratch() / "speakers.wav").string();
    auto r =
        RunHost({"--settings", services.settingsFile(), "--audio-out", wav, "-"}, script, extend);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string bytes = ReadBytes(wav);
    velk::AudioDecodeResult played = velk::DecodeWav(bytes.data(), bytes.size());
    ASSERT_TRUE(played.ok()) << played.message;
    ASSERT_EQ(played.clip->frequency(), 48000);
    ASSERT_EQ(played.clip->channels(), 2);
    const std::vector<float>& pcm = played.clip->data();
    const double lead = 0.1, frame = 1.0 / 30;
    auto index = [&](double t) { return static_cast<size_t>(std::lround((t + lead) * 48000)) * 2; };
    ASSERT_GT(stoppedAt, 3.0);
    ASSERT_GT(pcm.size(), index(stoppedAt + 0.5));

    // The two seconds before the stop: the music, as loud and as shaped as the file.
    const std::vector<float> before(pcm.begin() + static_cast<long>(index(stoppedAt - 2)),
                                    pcm.begin() + static_cast<long>(index(stoppedAt)));
    const std::string bgmBytes = ReadBytes(content + "/Music/bgm.mp3");
    velk::AudioDecodeResult bgm = velk::DecodeCompressedAudio(bgmBytes.data(), bgmBytes.size());
    ASSERT_TRUE(bgm.ok()) << bgm.message;
    const std::vector<double> heard = Envelope(before, 48000, 2, 0.05);
    const std::vector<double> served =
        Envelope(bgm.clip->data(), bgm.clip->frequency(), bgm.clip->channels(), 0.005);
    double heardRms = 0, servedRms = 0;
    for (double v : heard) heardRms += v * v / double(heard.size());
    for (double v : served) servedRms += v * v / double(served.size());
    EXPECT_GT(std::sqrt(heardRms), 0.5 * std::sqrt(servedRms));
    EXPECT_GT(BestCorrelation(heard, served, 10), 0.9);

    // From two frames after the stop on, nothing.
    size_t loud = 0;
    for (size_t i = index(stoppedAt + 2 * frame); i < pcm.size(); ++i)
        if (pcm[i] != 0.0f) ++loud;
    EXPECT_EQ(loud, 0u) << "samples after the stop";

    // A second run on a fresh data folder (a warm cache would load the music sooner).
    std::filesystem::remove_all(Scratch() / "data_TheVideoPanelsMusicReachesTheSpeakersAndStops");
    const std::string again = (Scratch() / "speakers-again.wav").string();
    auto second =
        RunHost({"--settings", services.settingsFile(), "--audio-out", again, "-"}, script, extend);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(ReadBytes(again) == bytes) << "the same sound on every run";
}

// An app's own video encoder, plugged in through the embedding API (a C encoder over OpenH264,
// CVideoEncoder.c): the video task's recording goes through its callbacks, one session with
// every frame in order, and the MP4 holds what it encoded, decodable to the last frame.
TEST(ScriptRunnerTest, AnAppsVideoEncoderRecordsTheVideoTask) {
    const std::string content = velk::testing::SampleContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("no sample content");
    velk::testing::LocalServices services(
        {}, [&](velk::devserver::Options& o) { o.staticDir = content + "/Music"; });
    ASSERT_TRUE(services.ok());
    SetVideoTask(services, "T-8");
    velk_test_encoder_stats stats{};
    int setStatus = -1;
    size_t recorded = 0;
    std::filesystem::path videos;
    auto extend = [&](velk::host::ScriptRunner& runner) {
        using velk::host::StepStatus;
        runner.AddStep("app_encoder", {},
                       [&](const velk::Json&, velk::host::ScriptRunner& r, std::string&) {
                           setStatus = velk_test_use_c_encoder(r.host(), &stats);
                           if (auto* recorder =
                                   velk::GameObject::FindObjectOfType<velk::VideoRecorder>(true)) {
                               recorder->videoWidth = 64;
                               recorder->videoHeight = 112;
                           }
                           return StepStatus::Ok;
                       });
        AddRecordedStep(runner, recorded, videos);
    };
    const std::string open = OpenVideoView();
    auto r = RunHost({"--settings", services.settingsFile(), "-"}, open + R"(
{"until": "from_unity_load_complete", "timeout": 60}
{"app_encoder": true}
{"tap": "saveAndBack_Btn"}
{"until": "from_unity_close_scene", "timeout": 120}
{"recorded": true}
)",
                     extend);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(setStatus, VELK_HOST_OK);
    ASSERT_GT(recorded, 30u);
    EXPECT_EQ(stats.opens, 1);
    EXPECT_EQ(stats.width, 64);
    EXPECT_EQ(stats.height, 112);
    EXPECT_EQ(stats.frames, static_cast<int>(recorded));
    EXPECT_EQ(stats.flushes, 1);
    EXPECT_EQ(stats.closes, 1);
    EXPECT_GE(stats.key_frames, 1);
    std::vector<std::filesystem::path> mp4s;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(videos, ec)) mp4s.push_back(e.path());
    ASSERT_EQ(mp4s.size(), 1u);
    const Mp4File mp4 = ReadMp4(mp4s[0].string());
    EXPECT_EQ(mp4.videoCodec, "h264");
    EXPECT_EQ(mp4.width, 64);
    EXPECT_EQ(mp4.height, 112);
    EXPECT_EQ(mp4.frames.size(), recorded);
    EXPECT_EQ(mp4.decodeErrors, 0);
    // No background chosen: behind the dancers the preview's backdrop colour, not the recording
    // camera's own clear colour.
    const int backdrop[3] = {219, 227, 237};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mp4.frames.front()[static_cast<size_t>((4 * 64 + 4) * 3 + c)], backdrop[c], 10)
            << "channel " << c;
    // The routine's camera keeps both dancers whole: once it has taken over (after its 0.2 s
    // cross-fade), no arm reaches the frame's left or right edge.
    size_t cut = 0;
    for (size_t i = 10; i < mp4.frames.size(); ++i)
        for (int y = 0; y < 112; ++y)
            for (int x : {0, 63}) {
                const uint8_t* p = &mp4.frames[i][static_cast<size_t>((y * 64 + x) * 3)];
                if (std::abs(p[0] - backdrop[0]) + std::abs(p[1] - backdrop[1]) +
                        std::abs(p[2] - backdrop[2]) >
                    60)
                    ++cut;
            }
    EXPECT_EQ(cut, 0u) << "dancer pixels at the frame's edges";
}

TEST(ScriptRunnerTest, OptionsAreCheckedAndHelpDocumentsThem) {
    auto help = RunHost({"--help"});
    EXPECT_EQ(help.code, 0);
    // Every option with its default, the steps and the exit status.
    for (const char* word :
         {"--data-dir DIR", "(default: velk-data)", "--content DIR", "--settings FILE",
          "--service local|URL", "(default: local, unless --settings is given)", "--ca-file",
          "--clock virtual|real", "(default: virtual)", "--out DIR", "--log-level LEVEL",
          "(default: info)", "-q,--quiet", "-v,--verbose", "--version", "{\"until\"",
          "{\"background\"", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    auto version = RunHost({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("velk-host 0.1.0 (commit ", 0), 0u) << version.out;
    struct Case {
        std::vector<std::string> args;
        const char* fragment;
    };
    const Case cases[] = {
        {{"--bogus", "-"}, "velk-host: The following argument was not expected: --bogus\n"},
        {{"--clock", "fast", "-"}, "velk-host: --clock: fast not in {virtual,real}\n"},
        {{"--service", "ftp://x", "-"}, "velk-host: --service: must be local or an http://"},
        {{"--log-level", "loud", "-"}, "velk-host: --log-level: loud not in"},
        {{"-q", "-v", "-"}, "velk-host: --quiet excludes --verbose"},
        {{}, "velk-host: SCRIPT is required"},
        {{"a.jsonl", "b.jsonl"}, "velk-host: The following argument was not expected: b.jsonl"},
        {{"--out"}, "velk-host: --out: 1 required"},
        {{"--content", "/no/such/content", "-"}, "velk-host: --content: Directory does not exist"},
        // A folder that is there but holds no content is found before the first frame.
        {{"--content", Scratch().string(), "-"}, "holds no sample content"},
        {{"--data-dir", "/proc/velk-data", "-"}, "velk-host: --data-dir: "},
        {{"/no/such/script.jsonl"}, "cannot open the script"},
    };
    for (const auto& c : cases) {
        auto r = RunHost(c.args);
        EXPECT_EQ(r.code, 2) << c.fragment;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto& files = Scratch();
    std::ofstream(files / "velk_runner_ca.pem")
        << "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
    std::ofstream(files / "velk_runner_settings.json")
        << R"({"avatarServiceHost": "a.example.test"})";
    auto accepted = RunHost(
        {"--service=https://example.test", "--ca-file", (files / "velk_runner_ca.pem").string(),
         "--settings", (files / "velk_runner_settings.json").string(), "--clock", "virtual", "-"},
        "{\"wait\": 0}\n");
    EXPECT_EQ(accepted.code, 0) << accepted.err;
}

TEST(ScriptRunnerTest, OutFolderGetsACopyOfTheMessagesAndTheLog) {
    auto dir = Scratch() / "out";
    std::filesystem::remove_all(dir);
    auto r =
        RunHost({"--out", dir.string(), "-"}, "{\"background\": true}\n{\"background\": false}\n");
    EXPECT_EQ(r.code, 0);
    std::ifstream copy(dir / "messages.jsonl");
    std::stringstream text;
    text << copy.rdbuf();
    EXPECT_EQ(text.str(), r.out);
    EXPECT_TRUE(std::filesystem::exists(dir / "engine.log"));
}

// engine.log at --log-level debug: plain lines, one per entry; unhandled and malformed host
// messages give one detail line each; no token or access key appears at any level.
TEST(ScriptRunnerTest, DebugLogNamesDroppedMessagesAndHoldsNoSecrets) {
    auto dir = Scratch() / "debug";
    std::filesystem::remove_all(dir);
    auto r = RunHost(
        {"-v", "--out", dir.string(), "-"},
        R"({"host": {"type": "to_unity_bogus", "content": {"token": "demo-token-0123456789abcdef"}}}
{"host": "{oops demo-token-0123456789abcdef"}
{"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
)");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"type\":\"from_unity_load_complete\"}\n");
    std::ifstream in(dir / "engine.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    int unhandled = 0, malformed = 0, debug = 0;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("demo-token-0123456789abcdef"), std::string::npos) << l;
        EXPECT_EQ(l.find("devserverSecretKeyForLocalUse1"), std::string::npos) << l;
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
        EXPECT_EQ(l.find("<b>"), std::string::npos) << l;
        if (l.find(" debug ") != std::string::npos) ++debug;
        if (l.find(" debug [VeLK-SDK] (VelkHostBridge): Dropped a host message of unhandled type "
                   "\"to_unity_bogus\"") != std::string::npos)
            ++unhandled;
        if (l.find(" debug [VeLK-SDK] (VelkHostBridge): Dropped a host message that is not a JSON "
                   "object (33 bytes)") != std::string::npos)
            ++malformed;
    }
    EXPECT_EQ(unhandled, 1);
    EXPECT_EQ(malformed, 1);
    EXPECT_GT(debug, 2);  // the replies' detail lines too
}

TEST(ScriptRunnerTest, ExamplesRunFromTheSourceTree) {
    const char* src = std::getenv("VELK_SOURCE_DIR");
    auto examples = std::filesystem::path(src ? src : VELK_TEST_SOURCE_DIR) / "examples";
    auto demo = RunHost({(examples / "demo.jsonl").string()});
    EXPECT_EQ(demo.code, 0) << demo.err;
    // The GIF list's close (after its encoding workers) and the record view's load report race,
    // so the messages are compared without their order; how many of the list's GIFs are saved
    // before the script ends depends on those workers too, so their paths are left out.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"type\":\"from_unity_send_gif\"", 0) != 0) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(lines(demo.out),
              lines("{\"type\":\"from_unity_load_complete\"}\n"
                    "{\"type\":\"from_unity_generation_failed\",\"errorId\":\"0\",\"errorMsg\":"
                    "\"Failed to download avatar resources\"}\n"
                    "{\"type\":\"from_unity_request_ip\"}\n"
                    "{\"type\":\"from_unity_request_token\"}\n"
                    "{\"type\":\"from_unity_load_complete\"}\n"
                    "{\"type\":\"from_unity_close_scene\"}\n"));
    EXPECT_EQ(RunHost({(examples / "gif.jsonl").string()}).code, 0);
    auto errors = RunHost({(examples / "errors.jsonl").string()});
    EXPECT_EQ(errors.code, 3);
    EXPECT_EQ(errors.out, "");
}

// The shoes tab moves the camera so the feet stand above the raised bottom panel: the dark
// shoes show in the band just above its top edge (y 295 of 640), where the other tabs show
// only the legs.
TEST(ScriptRunnerTest, TheShoesTabShowsTheFeetAboveThePanel) {
    if (velk::testing::SampleContentDir().empty()) VELK_SKIP_OR_FAIL("no sample content");
    const std::filesystem::path out = Scratch() / "shoes-out";
    auto r = RunHost(
        {"--out", out.string(), "-"},
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"tap": "stepBtn_Dress"}
{"wait": 0.5}
{"tap": "pantsBtn"}
{"wait": 1.0}
{"snapshot": "pants.png", "width": 360, "height": 640}
{"tap": "shoesBtn"}
{"wait": 1.0}
{"snapshot": "shoes.png", "width": 360, "height": 640}
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto shoePixels = [&](const char* name) {
        const std::string bytes = ReadBytes(out / name);
        auto png = velk::media::DecodePng(bytes.data(), bytes.size());
        if (!png.ok()) return -1;
        const velk::media::Image& img = png.value();
        int dark = 0;
        for (uint32_t y = 200; y < 285; ++y)
            for (uint32_t x = 120; x < 240; ++x) {
                const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
                dark += p[0] < 70 && p[1] < 70 && p[2] < 90 ? 1 : 0;
            }
        return dark;
    };
    EXPECT_EQ(shoePixels("pants.png"), 0);
    EXPECT_GT(shoePixels("shoes.png"), 200);
}

// Saving a look photographs the avatar in five poses after its two portraits; none of them is
// the arms-out rest pose: no row of a pose picture is as wide as the avatar is tall.
TEST(ScriptRunnerTest, SavedLookPosesAreNoTPose) {
    if (velk::testing::SampleContentDir().empty()) VELK_SKIP_OR_FAIL("no sample content");
    std::filesystem::path pictures;
    auto extend = [&](velk::host::ScriptRunner& runner) {
        runner.AddStep("pictures", {},
                       [&](const velk::Json&, velk::host::ScriptRunner&, std::string&) {
                           pictures = velk::AppPaths::InData("Avatar");
                           return velk::host::StepStatus::Ok;
                       });
    };
    auto r = RunHost(
        {"-"},
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"tap": "saveProfileBtn"}
{"until": "from_unity_saved_profile", "timeout": 60}
{"wait": 3}
{"pictures": true}
)",
        extend);
    ASSERT_EQ(r.code, 0) << r.err;
    // The picture names are capture times: in name order, the portraits come first.
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pictures, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 7u);
    for (size_t i = 2; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        const std::string bytes = ReadBytes(files[i]);
        auto png = velk::media::DecodePng(bytes.data(), bytes.size());
        ASSERT_TRUE(png.ok());
        const velk::media::Image& img = png.value();
        int top = -1, bottom = -1, widest = 0;
        for (uint32_t y = 0; y < img.height; ++y) {
            int left = -1, right = -1;
            for (uint32_t x = 0; x < img.width; ++x) {
                const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
                if (p[3] > 128 && p[0] + p[1] + p[2] < 720) {
                    if (left < 0) left = static_cast<int>(x);
                    right = static_cast<int>(x);
                }
            }
            if (left < 0) continue;
            if (top < 0) top = static_cast<int>(y);
            bottom = static_cast<int>(y);
            widest = std::max(widest, right - left + 1);
        }
        ASSERT_GT(bottom, top);
        EXPECT_LT(widest, 0.7 * (bottom - top + 1));
    }
}

// A GIF recorded in the customisation view shows the background picture the user chose there
// (the beach's sky at its top), not the recorder's plain colour.
TEST(ScriptRunnerTest, AGifOfTheCustomiseViewCarriesTheChosenPicture) {
    const std::string content = velk::testing::SampleContentDir();
    if (content.empty()) VELK_SKIP_OR_FAIL("no sample content");
    const std::string open =
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}})";
    std::filesystem::path gifs;
    auto extend = [&](velk::host::ScriptRunner& runner) {
        runner.AddStep("gifs", {}, [&](const velk::Json&, velk::host::ScriptRunner&, std::string&) {
            gifs = velk::AppPaths::InData("gif");
            return velk::host::StepStatus::Ok;
        });
    };
    auto r = RunHost({"-"}, open + R"(
{"until": "from_unity_load_complete", "timeout": 60}
{"tap": "stepBtn_Background"}
{"wait": 0.5}
{"tap": "bg_beach"}
{"wait": 0.5}
{"host": {"type": "to_unity_record_gif_list", "content": {"animNames": [{"animName": "A_M_hiphop_male_1"}]}}}
{"until": "from_unity_send_gif", "timeout": 30}
{"until": "from_unity_close_scene", "timeout": 30}
{"gifs": true}
)",
                     extend);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(gifs, ec))
        if (e.path().extension() == ".gif") bytes = ReadBytes(e.path());
    auto gif = velk::media::DecodeGif(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(gif.ok());
    ASSERT_FALSE(gif.value().frames.empty());
    const std::string png = ReadBytes(content + "/Backgrounds/bg_beach.png");
    auto picture = velk::media::DecodePng(png.data(), png.size());
    ASSERT_TRUE(picture.ok());
    const velk::media::Image& beach = picture.value();
    // The picture covers the frame keeping its aspect (cropped top and bottom).
    const double w = gif.value().width, h = gif.value().height;
    const double scale = std::max(w / beach.width, h / beach.height);
    const int x = static_cast<int>(w / 2), y = 8;
    const auto px = static_cast<uint32_t>((x + (beach.width * scale - w) / 2) / scale);
    const auto py = static_cast<uint32_t>((y + (beach.height * scale - h) / 2) / scale);
    const std::vector<uint8_t>& first = gif.value().frames.front().rgba;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(first[static_cast<size_t>((y * static_cast<int>(w) + x) * 4 + c)],
                    beach.rgba[static_cast<size_t>((py * beach.width + px) * 4 + c)], 20)
            << "channel " << c;
}

}  // namespace

namespace {
TEST(ScriptRunnerTest, ExtensionsAddStepsWithTheirOwnParameters) {
    velk::log::ScopedCapture quiet;
    std::string data = (Scratch() / "ext").string();
    std::vector<std::string> marks;
    auto r = velk::host_test::RunHostMain(
        {"--data-dir", data, "-"},
        "{\"mark\": \"a\", \"times\": 2}\n{\"mark\": \"b\", \"color\": 1}\n",
        [&](velk::host::ScriptRunner& runner) {
            runner.AddStep("mark", {"times"},
                           [&](const velk::Json& step, velk::host::ScriptRunner&, std::string&) {
                               marks.push_back(step["mark"].get<std::string>());
                               return velk::host::StepStatus::Ok;
                           });
        });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(marks, std::vector<std::string>{"a"});
    EXPECT_EQ(r.err, "velk-host: line 2: unexpected key \"color\" in a \"mark\" step\n");
}
}  // namespace

namespace {

std::string WriteSelfie(const std::string& path) {
    velk::media::Image img;
    img.width = img.height = 64;
    img.rgba.resize(64 * 64 * 4);
    for (size_t i = 0; i < img.rgba.size(); ++i)
        img.rgba[i] = static_cast<uint8_t>((i * 13) & 0xff);
    auto bytes = velk::media::EncodeJpeg(img);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    return path;
}

// The main job's road on the local services: selfie (plain path or file:// URI) to a generated
// avatar and a picture of it; an unreadable selfie ends with the service's refusal.
TEST(ScriptRunnerTest, SelfieBecomesAGeneratedAvatarAndASnapshot) {
    const auto dir = Scratch() / "selfie";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string selfie = WriteSelfie((dir / "me.jpg").string());
    // The snapshot needs GL: without it (and off CI) the generations are still checked and the
    // test then reports the picture as skipped.
    std::string why;
    const bool graphics = velk::GraphicsAvailable(&why) || velk::testing::EverythingRequired();
    std::string script =
        "{\"host\": {\"type\": \"to_unity_send_token\", \"content\": {\"token\": "
        "\"demo-token-0123456789abcdef\"}}}\n"
        "{\"host\": {\"type\": \"to_unity_init_realistic_avatar\"}}\n"
        "{\"host\": {\"type\": \"to_unity_generate_avatar_with_selfie\", \"content\": {\"path\": "
        "\"file://" +
        selfie +
        "\"}}}\n"
        "{\"until\": \"from_unity_generation_success\", \"timeout\": 60}\n"
        "{\"host\": {\"type\": \"to_unity_generate_avatar_with_selfie\", \"content\": {\"path\": "
        "\"" +
        selfie +
        "\"}}}\n"
        "{\"until\": \"from_unity_generation_success\", \"timeout\": 60}\n"
        "{\"host\": {\"type\": \"to_unity_generate_avatar_with_selfie\", \"content\": {\"path\": "
        "\"/no/such/selfie.jpg\"}}}\n"
        "{\"until\": \"from_unity_generation_failed\", \"timeout\": 60}\n";
    if (graphics) script += "{\"snapshot\": \"avatar.png\", \"width\": 90, \"height\": 160}\n";
    auto r = RunHost({"--data-dir", (dir / "data").string(), "--out", (dir / "out").string(), "-"},
                     script);
    EXPECT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u) << r.out;
    EXPECT_EQ(got[0].rfind("{\"type\":\"from_unity_generation_success\",\"content\":{\"id\":\"", 0),
              0u)
        << got[0];
    EXPECT_EQ(got[1].rfind("{\"type\":\"from_unity_generation_success\",\"content\":{\"id\":\"", 0),
              0u)
        << got[1];
    EXPECT_NE(got[0], got[1]);  // two generations, two avatars
    EXPECT_EQ(got[2],
              "{\"type\":\"from_unity_generation_failed\",\"errorId\":\"0\",\"errorMsg\":\"Failed "
              "to generate avatar\"}");
    if (!graphics) VELK_SKIP_OR_FAIL("no offscreen GL, the snapshot is not checked: " + why);
    // The picture has the asked size and shows the avatar in the middle against the camera's
    // plain background at the edges.
    std::ifstream png(dir / "out" / "avatar.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(png)),
                            std::istreambuf_iterator<char>());
    auto image = velk::media::DecodePng(bytes.data(), bytes.size());
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->width, 90u);
    EXPECT_EQ(image->height, 160u);
    auto px = [&](int x, int y) {
        const uint8_t* p = &image->rgba[(static_cast<size_t>(y) * 90 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> corner = px(2, 2);
    int differ = 0, total = 0;
    for (int y = 50; y < 110; ++y)
        for (int x = 35; x < 55; ++x, ++total)
            if (std::abs(px(x, y)[0] - corner[0]) + std::abs(px(x, y)[1] - corner[1]) +
                    std::abs(px(x, y)[2] - corner[2]) >
                30)
                ++differ;
    EXPECT_GT(differ, total / 2) << "the middle of the picture is mostly background";
    EXPECT_EQ(px(87, 2), corner);
}

TEST(ScriptRunnerTest, ServiceSnapshotAndSettingsOptionsAreChecked) {
    EXPECT_EQ(RunHost({"--service", "https://a.example/path", "-"}).code, 2);
    EXPECT_EQ(RunHost({"--service", "https://user@a.example", "-"}).code, 2);
    EXPECT_EQ(RunHost({"--settings", "/no/such/settings.json", "-"}).code, 2);
    EXPECT_EQ(RunHost({"--ca-file", "/no/such/ca.pem", "-"}).code, 2);
    for (const char* step :
         {R"({"snapshot": "../x.png"})", R"({"snapshot": "a/b.png"})", R"({"snapshot": "x.jpg"})",
          R"({"snapshot": "x.png", "width": 0})", R"({"snapshot": "x.png", "height": 5000})",
          R"({"snapshot": "x.png"})" /* no --out */}) {
        auto r = RunHost({"-"}, std::string(step) + "\n");
        EXPECT_EQ(r.code, 2) << step;
        EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
    }
}

}  // namespace
