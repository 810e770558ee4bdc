// The audio callback of the embedding API under load: one velk-host run on the real clock
// against the local services, the customise view's avatar speaking a sentence every few
// seconds over the content's music (looping), while a device thread calls
// velk_host_read_audio for 10 ms of 48 kHz stereo every 10 ms, as a sound device's callback
// would. Prints the calls' time (median, 99.9th percentile, worst) and how many buffers came
// back silent while the music played (a gap; a quiet tone under the music tells them apart
// from the music's own silences).
//   bench_host_audio_callback [--seconds N]      (default 60)
// Goal: the worst call within a few microseconds, no silent buffer. Build it in a Release build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "velk/audio/AudioClip.h"
#include "velk/audio/AudioSource.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/core/Core.h"
#include "velk/core/Resources.h"
#include "velk/host/runner/ScriptRunner.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace {

using Clock = std::chrono::steady_clock;

VelkSDK::VelkCartoonAvatarBehavior* CurrentAvatar() {
    velk::UniAvatarManager* manager = velk::UniAvatarManager::Instance();
    velk::IVelkAvatarBehavior* avatar = manager ? manager->avatar() : nullptr;
    return avatar ? dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(avatar->AsComponent())
                  : nullptr;
}

// This thread's CPU time: a call's wall time less the time the system gave to other threads.
double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds") seconds = std::max(5, std::atoi(argv[i + 1]));

    std::ostringstream script;
    script
        << R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}})"
        << "\n"
        << R"({"until": "from_unity_load_complete", "timeout": 60})"
        << "\n"
        << R"({"music": true})"
        << "\n"
        << R"({"device": "start"})"
        << "\n";
    for (int t = 0; t < seconds; t += 6)
        script << R"({"speak": "Hello, I am the avatar you made, and I can dance too."})"
               << "\n"
               << R"({"wait": 6})"
               << "\n";
    script << R"({"device": "stop"})"
           << "\n";

    std::vector<double> calls;  // microseconds
    calls.reserve(static_cast<size_t>(seconds) * 110);
    size_t silent = 0;
    double cpuWorst = 0;        // the thread's own CPU time in the slowest call, microseconds
    std::vector<int> silentAt;  // which reads
    std::atomic<bool> running{false};
    std::thread device;
    int spoken = 0;
    bool musicOk = false;

    const std::string data =
        (std::filesystem::temp_directory_path() / ("velk-audio-" + std::to_string(::getpid())))
            .string();
    std::vector<std::string> args = {"velk-host", "--data-dir", data, "--clock", "real", "-q", "-"};
    std::vector<char*> argvHost;
    for (auto& a : args) argvHost.push_back(a.data());
    argvHost.push_back(nullptr);
    std::istringstream in(script.str());
    std::ostringstream out;
    const int code = velk::host::RunMain(
        static_cast<int>(args.size()), argvHost.data(), in, out, std::cerr,
        [&](velk::host::ScriptRunner& runner) {
            using velk::host::StepStatus;
            runner.AddStep(
                "music", {}, [&](const velk::Json&, velk::host::ScriptRunner&, std::string& error) {
                    std::string bytes;
                    const std::string path = velk::AppPaths::ContentDirectory() + "/Music/bgm.mp3";
                    if (!velk::ReadFile(path, bytes)) {
                        error = "cannot read " + path;
                        return StepStatus::BadLine;
                    }
                    auto decoded = velk::DecodeAudio(bytes.data(), bytes.size(), "bgm");
                    if (!decoded.ok()) {
                        error = decoded.message;
                        return StepStatus::BadLine;
                    }
                    auto* music =
                        velk::GameObject::Create("Music")->AddComponent<velk::AudioSource>();
                    music->set_clip(decoded.clip);
                    music->set_loop(true);
                    music->Play();
                    // A quiet 100 Hz tone under the music (seamless in its one-second loop): the
                    // music file has digital silence at its own loop point, the tone never does,
                    // so a silent buffer is a gap of the engine's.
                    std::vector<float> tone(48000 * 2);
                    for (size_t i = 0; i < 48000; ++i)
                        tone[i * 2] = tone[i * 2 + 1] =
                            0.01f *
                            static_cast<float>(std::sin(2 * std::numbers::pi * 100.0 * i / 48000));
                    auto* hum = velk::GameObject::Create("Hum")->AddComponent<velk::AudioSource>();
                    hum->set_clip(
                        std::make_shared<velk::AudioClip>("hum", 2, 48000, std::move(tone)));
                    hum->set_loop(true);
                    hum->Play();
                    musicOk = true;
                    return StepStatus::Ok;
                });
            runner.AddStep(
                "speak", {}, [&](const velk::Json& step, velk::host::ScriptRunner&, std::string&) {
                    VelkSDK::VelkCartoonAvatarBehavior* avatar = CurrentAvatar();
                    if (auto* tts =
                            avatar ? avatar->gameObject()->GetComponent<VelkSDK::VelkTTSBehavior>()
                                   : nullptr) {
                        tts->TextToSpeech(velk::json::Text(step["speak"]));
                        ++spoken;
                    }
                    return StepStatus::Ok;
                });
            runner.AddStep(
                "device", {},
                [&](const velk::Json& step, velk::host::ScriptRunner& r, std::string&) {
                    if (velk::json::Text(step["device"]) == "start") {
                        running = true;
                        velk_host* host = r.host();
                        device = std::thread([&, host] {
                            std::vector<float> buffer(480 * 2);
                            auto next = Clock::now();
                            // The first half second fills the device's lead.
                            int reads = 0;
                            while (running) {
                                next += std::chrono::milliseconds(10);
                                std::this_thread::sleep_until(next);
                                const double c0 = ThreadCpuMicros();
                                const auto t0 = Clock::now();
                                velk_host_read_audio(host, buffer.data(), 480, 48000, 2);
                                const auto t1 = Clock::now();
                                cpuWorst = std::max(cpuWorst, ThreadCpuMicros() - c0);
                                calls.push_back(
                                    std::chrono::duration<double, std::micro>(t1 - t0).count());
                                if (++reads > 50 &&
                                    std::all_of(buffer.begin(), buffer.end(),
                                                [](float v) { return v == 0.0f; })) {
                                    ++silent;
                                    silentAt.push_back(reads);
                                }
                            }
                        });
                    } else {
                        running = false;
                        if (device.joinable()) device.join();
                    }
                    return StepStatus::Ok;
                });
        });
    running = false;
    if (device.joinable()) device.join();
    std::filesystem::remove_all(data);
    if (calls.empty()) {
        std::fprintf(stderr, "no audio calls were made (exit %d)\n", code);
        return 1;
    }
    std::vector<double> sorted = calls;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()))];
    };
    std::printf(
        "audio callback: %zu calls of 480 frames over %d s (music %s, %d sentences "
        "spoken), exit %d\n",
        calls.size(), seconds, musicOk ? "playing" : "missing", spoken, code);
    const size_t worst =
        static_cast<size_t>(std::max_element(calls.begin(), calls.end()) - calls.begin());
    std::printf(
        "  median %.2f us, 99th %.2f us, 99.9th %.2f us, worst %.2f us (call %zu, at "
        "%.2f s); the 5 slowest:",
        at(0.5), at(0.99), at(0.999), sorted.back(), worst, worst * 0.01);
    for (size_t i = 0; i < 5 && i < sorted.size(); ++i)
        std::printf(" %.1f", sorted[sorted.size() - 1 - i]);
    std::printf(
        " us\n  worst CPU time of a call on its own thread: %.2f us (wall time above "
        "includes preemption on a loaded machine)\n",
        cpuWorst);
    std::printf("  silent buffers while the music played: %zu", silent);
    for (size_t i = 0; i < silentAt.size() && i < 20; ++i)
        std::printf("%s%.2f s", i ? ", " : " (at ", silentAt[i] * 0.01);
    std::printf("%s\n", silentAt.empty() ? "" : ")");
    return code == 0 && silent == 0 ? 0 : 1;
}
