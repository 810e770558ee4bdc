#include <gtest/gtest.h>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "velk/app/record/VideoRecorder.h"
#include "velk/audio/AudioSource.h"
#include "velk/audio/Microphone.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/host/velk_host.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/TempDir.h"

namespace {

using velk::testing::LocalServices;
constexpr const char* kToken = velk::testing::kServiceToken;

std::string DataDir(const char* name) {
    return (velk::testing::ProcessTempDir().path() / name).string();
}

struct Host {
    velk_host* host = nullptr;
    std::vector<std::string> got;
    static void Sink(void* self, const char* m, size_t n) {
        static_cast<Host*>(self)->got.emplace_back(m, n);
    }
    // An engine on `dir`; with `services` it talks to the local services.
    explicit Host(const std::string& dir, bool services = false, const char* bridgeName = nullptr) {
        velk_host_config c;
        velk_host_config_init(&c);
        c.data_dir = dir.c_str();
        if (services) c.settings_file = LocalServices::Shared().settingsFile().c_str();
        c.bridge_object_name = bridgeName;
        EXPECT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
        velk_host_set_message_sink(host, &Host::Sink, this);
    }
    ~Host() { velk_host_destroy(host); }
    int Send(const std::string& text) {
        return velk_host_send_message(host, text.data(), text.size());
    }
    // Runs frames until a message of `type` has come (at most `seconds` of frame time).
    bool RunUntil(const std::string& type, double seconds = 60) {
        const std::string prefix = "{\"type\":\"" + type + "\"";
        auto has = [&] {
            return std::any_of(got.begin(), got.end(),
                               [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
        };
        const double end = velk_host_time(host) + seconds;
        while (!has() && velk_host_time(host) < end) velk_host_step(host, 1);
        return has();
    }
};

std::string OpenRecord(const std::string& avatarId) {
    return R"({"type":"to_unity_send_token","content":{"token":")" + std::string(kToken) +
           R"(","scene":"record","avatar_id":")" + avatarId + R"("}})";
}

TEST(HostApiTest, DeliversMessagesAndForwardsTheRepliesToTheSink) {
    velk::log::ScopedCapture quiet;
    // Avatar 3 has no recording task: the record view reports itself loaded, fetches the task,
    // finds nothing and closes.
    velk::devserver::TaskConfig none;
    none.kind = "none";
    LocalServices::Shared().server().SetTask(3, none);
    Host h(DataDir("deliver"), true);
    EXPECT_TRUE(std::filesystem::is_directory(DataDir("deliver")));
    EXPECT_EQ(h.Send(OpenRecord("3")), VELK_HOST_OK);
    EXPECT_TRUE(h.got.empty());  // nothing before the task backend has answered
    ASSERT_TRUE(h.RunUntil("from_unity_close_scene")) << quiet.sink().Joined();
    EXPECT_EQ(velk_host_run_for(h.host, 1.0), VELK_HOST_OK);
    const std::vector<std::string> record = {R"({"type":"from_unity_load_complete"})",
                                             R"({"type":"from_unity_close_scene"})"};
    EXPECT_EQ(h.got, record);

    const double before = velk_host_time(h.host);
    EXPECT_EQ(velk_host_run_for(h.host, 1.0), VELK_HOST_OK);
    EXPECT_NEAR(velk_host_time(h.host) - before, 1.0, 1e-3);
    EXPECT_EQ(velk_host_set_background(h.host, 1), VELK_HOST_OK);
    EXPECT_EQ(velk_host_set_background(h.host, 0), VELK_HOST_OK);
    EXPECT_EQ(h.got,
              (std::vector<std::string>{record[0], record[1], R"({"type":"from_unity_request_ip"})",
                                        R"({"type":"from_unity_request_token"})"}));
    // Malformed text is dropped by the bridge and refused by the API.
    EXPECT_EQ(h.Send("{oops"), VELK_HOST_ERROR_MESSAGE);
    EXPECT_EQ(velk_host_step(h.host, 3), VELK_HOST_OK);
    EXPECT_EQ(h.got.size(), 4u);
}

TEST(HostApiTest, RefusesBadArgumentsASecondEngineAndOtherThreads) {
    velk::log::ScopedCapture quiet;
    velk_host_config c;
    velk_host_config_init(&c);
    velk_host* other = nullptr;
    EXPECT_EQ(velk_host_create(&c, &other), VELK_HOST_ERROR_ARGUMENT);  // no data directory
    EXPECT_EQ(velk_host_create(nullptr, &other), VELK_HOST_ERROR_ARGUMENT);

    Host h(DataDir("refuse"));
    std::string dir = DataDir("refuse2");
    c.data_dir = dir.c_str();
    EXPECT_EQ(velk_host_create(&c, &other), VELK_HOST_ERROR_BUSY);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(velk_host_send_message(h.host, nullptr, 5), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_step(h.host, -1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_run_for(h.host, -1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_step(nullptr, 1), VELK_HOST_ERROR_ARGUMENT);
    int fromThread = -1;
    std::thread t([&] { fromThread = velk_host_step(h.host, 1); });
    t.join();
    EXPECT_EQ(fromThread, VELK_HOST_ERROR_THREAD);
    EXPECT_STREQ(velk_host_status_text(VELK_HOST_ERROR_THREAD),
                 "called from a thread other than the main thread");

    // Input injection is the exception: any thread may feed touches and keys.
    int touch = -1, key = -1;
    std::thread input([&] {
        touch = velk_host_inject_touch(h.host, 0, VELK_HOST_TOUCH_BEGAN, 10, 10);
        key = velk_host_inject_key(h.host, "Space", 1);
    });
    input.join();
    EXPECT_EQ(touch, VELK_HOST_OK);
    EXPECT_EQ(key, VELK_HOST_OK);
    EXPECT_EQ(velk_host_inject_touch(h.host, 0, 2, 10, 10),
              VELK_HOST_ERROR_ARGUMENT);  // stationary is no event
    EXPECT_EQ(velk_host_inject_touch(h.host, 0, VELK_HOST_TOUCH_MOVED, std::nan(""), 1),
              VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_touch(nullptr, 0, VELK_HOST_TOUCH_BEGAN, 1, 1),
              VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_key(h.host, "NoSuchKey", 1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_inject_key(h.host, nullptr, 1), VELK_HOST_ERROR_ARGUMENT);
}

TEST(HostApiTest, ANewEngineStartsFreshAfterTheLastOneEnded) {
    velk::log::ScopedCapture quiet;
    velk::devserver::TaskConfig none;
    none.kind = "none";
    LocalServices::Shared().server().SetTask(4, none);
    {
        Host h(DataDir("fresh"), true);
        h.Send(OpenRecord("4"));
        velk_host_step(h.host, 1);
    }
    // The first switch of a new engine is not held back by the last engine's, and the new
    // engine's scene has one bridge whose record view closes once, for its own task fetch.
    Host h(DataDir("fresh"), true);
    EXPECT_EQ(velk::GameObject::FindObjectsOfType<velk::VelkHostBridge>(true).size(), 1u);
    h.Send(OpenRecord("4"));
    ASSERT_TRUE(h.RunUntil("from_unity_close_scene")) << quiet.sink().Joined();
    velk_host_run_for(h.host, 2.0);
    EXPECT_EQ(h.got, (std::vector<std::string>{R"({"type":"from_unity_load_complete"})",
                                               R"({"type":"from_unity_close_scene"})"}));
    EXPECT_EQ(velk::GameObject::FindObjectsOfType<velk::VelkHostBridge>(true).size(), 1u);
}

// An engine with no settings file and no address from the host: the customise view's avatar
// request fails on the first frame with the reason, instead of a name lookup of its path.
TEST(HostApiTest, NoServiceAddressFailsTheFirstRequestAtOnce) {
    velk::log::ScopedCapture capture;
    Host h(DataDir("no-address"));
    EXPECT_EQ(h.Send(R"({"type":"to_unity_send_token","content":{"token":")" + std::string(kToken) +
                     R"(","scene":"customize","avatar_id":"1001"}})"),
              VELK_HOST_OK);
    EXPECT_EQ(velk_host_step(h.host, 2), VELK_HOST_OK);
    EXPECT_TRUE(capture.sink().Contains("[VeLK-API] error: no service address configured"))
        << capture.sink().Joined();
}

// The host addresses the bridge by the name it chose: the bridge's scene object carries that
// name (no object answers to the default one) and the host's messages reach it there, on the
// host-built avatar against the local services.
TEST(HostApiTest, HostChosenBridgeNameIsTheAddressOfMessages) {
    velk::log::ScopedCapture quiet;
    Host h(DataDir("named"), true, "NativeBridge");
    velk::GameObject* named = velk::GameObject::Find("NativeBridge");
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named->GetComponent<velk::VelkHostBridge>(), nullptr);
    EXPECT_EQ(velk::GameObject::Find("VelkHostBridge"), nullptr);
    EXPECT_EQ(h.Send(R"({"type":"to_unity_send_token","content":{"token":")" + std::string(kToken) +
                     R"(","scene":"customize","avatar_id":"1001"}})"),
              VELK_HOST_OK);
    ASSERT_TRUE(h.RunUntil("from_unity_load_complete")) << quiet.sink().Joined();
    EXPECT_EQ(h.got, std::vector<std::string>{R"({"type":"from_unity_load_complete"})"});
    // The customisation view under the named bridge is the one that opened.
    auto* bridge = named->GetComponent<velk::VelkHostBridge>();
    ASSERT_EQ(bridge->CurrentViews.size(), 3u);
    EXPECT_TRUE(bridge->CurrentViews[0]->activeSelf());
}

}  // namespace

extern "C" int velk_c_smoke(const char* data_dir);
extern "C" int velk_c_struct_sizes(const char* data_dir);

namespace {
// Sound through the embedding API from the app's own threads: the speakers read silence while
// nothing plays, and the microphone input the app pushes (a 440 Hz tone, stereo at 44.1 kHz)
// is what the video recorder's microphone records. Bad buffers and formats are refused.
TEST(HostApiTest, AppThreadsReadTheSpeakersAndFeedTheMicrophone) {
    velk::log::ScopedCapture quiet;
    Host h(DataDir("sound"));
    std::vector<float> buffer(480 * 2, 1.0f);
    int status = -1;
    std::string error;
    std::thread speakers([&] {
        velk_host_read_audio(h.host, buffer.data(), 480, 48000, 2);
        status = velk_host_read_audio(h.host, buffer.data(), 480, 48000, 2);
        velk_host_read_audio(h.host, nullptr, 480, 48000, 2);
        error = velk_host_last_error(h.host);
    });
    speakers.join();
    EXPECT_EQ(status, VELK_HOST_OK);
    EXPECT_EQ(buffer, std::vector<float>(960, 0.0f));
    EXPECT_NE(error, "");
    EXPECT_EQ(velk_host_read_audio(h.host, buffer.data(), 480, 4000, 2), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_read_audio(h.host, buffer.data(), 480, 48000, 9), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_push_microphone(nullptr, buffer.data(), 480, 48000, 2),
              VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_push_microphone(h.host, buffer.data(), 480, 48000, 0),
              VELK_HOST_ERROR_ARGUMENT);

    auto* voice = velk::GameObject::Create("Microphone")->AddComponent<velk::AudioSource>();
    auto* recorder = velk::GameObject::Create("Recorder")->AddComponent<velk::VideoRecorder>();
    recorder->recordMicrophone = voice;
    EXPECT_FALSE(recorder->StartMicrophone()) << "nothing pushed yet";
    double phase = 0;
    auto push = [&](size_t frames) {
        std::vector<float> tone(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            tone[i * 2] = tone[i * 2 + 1] = 0.4f * static_cast<float>(std::sin(phase));
            phase += 2 * std::numbers::pi * 440 / 44100;
        }
        int pushed = -1;
        std::thread capture(
            [&] { pushed = velk_host_push_microphone(h.host, tone.data(), frames, 44100, 2); });
        capture.join();
        EXPECT_EQ(pushed, VELK_HOST_OK);
    };
    push(1470);
    ASSERT_TRUE(recorder->StartMicrophone());
    EXPECT_EQ(recorder->microphoneDevice(), "System Microphone");
    for (int f = 0; f < 30; ++f) {
        push(1470);
        velk_host_step(h.host, 1);
    }
    ASSERT_TRUE(voice->clip());
    const std::vector<float>& got = voice->clip()->data();
    // The second half of the recorded second: the tone, as loud and at its pitch.
    size_t crossings = 0;
    double energy = 0;
    for (size_t i = 24000; i < 48000; ++i) {
        if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
        energy += double(got[i]) * got[i];
    }
    EXPECT_NEAR(std::sqrt(energy / 24000), 0.4 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(static_cast<double>(crossings) * 2, 880, 20);
    velk::Microphone::Reset();
}

TEST(HostApiTest, CHostCanDriveTheApi) {
    velk::log::ScopedCapture quiet;
    EXPECT_EQ(velk_c_smoke(DataDir("c").c_str()), 1);
}

TEST(HostApiTest, OlderAppsConfigIsReadAndANewerOneRefused) {
    velk::log::ScopedCapture quiet;
    EXPECT_EQ(velk_c_struct_sizes(DataDir("sizes").c_str()), 0) << velk_host_last_error(nullptr);
}

// An app may end its engine from an atexit handler, which runs after the main thread's locals
// are gone: the last error must still be there to clear. A long reason (not stored inline) is
// what would be written after it was freed; the reason is also cut at a character boundary.
TEST(HostApiTest, AnEngineEndedAtExitAfterALongFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static velk_host* s_host = nullptr;
            static const std::string dir = DataDir("atexit");
            velk_host_config c;
            velk_host_config_init(&c);
            c.data_dir = dir.c_str();
            if (velk_host_create(&c, &s_host) != VELK_HOST_OK) std::_Exit(3);
            std::string text;
            for (int i = 0; i < 3000; ++i) text += "\xC3\xA9";  // not JSON, and long
            if (velk_host_send_message(s_host, text.data(), text.size()) == VELK_HOST_OK)
                std::_Exit(4);
            const std::string why = velk_host_last_error(s_host);
            if (why.empty() || why.size() >= 2048) std::_Exit(5);
            std::atexit([] { velk_host_destroy(s_host); });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
