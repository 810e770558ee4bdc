// Get-by-id until the avatar is shown: the avatar record from the devserver over TLS on
// loopback, the assets from the local cache or downloaded and unpacked, the avatar rebuilt for
// its gender, the profile applied and the outfit loaded (ACC_LOADED). Wall time per avatar.
// Then the shown avatar dancing: one 720x1280 frame (update, deformation, draw, read back).
// Every benchmark reports the process's peak resident memory (run one per process to compare).
// Goal: under 150 ms with cached assets.
//
// --production runs the same on the production-size content (velk-content-gen --production:
// about 56,000 avatar vertices with the same blend shapes, 2048x2048 textures), avatar 1001's
// stored profile wearing six items (hair, top, pants, shoes, beard, glasses);
// its goals: shown within 30 ms from the cache and 60 ms downloaded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velk/base/Messenger.h"
#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"
#include "velk/render/Camera.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/templates/Templates.h"

namespace {

using namespace velk;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench-token-0123456789";

std::string g_contentDir = VELK_BENCH_CONTENT_DIR;
bool g_production = false;

// Stores avatar 1001's profile with an item in each of the six locations through the avatar
// service; false when the service did not take it.
bool WearSixItems(FrameLoop& loop, const std::string& baseUrl) {
    const std::string body =
        R"({"avatar_id":1001,"profile":{"gender":"male","head":"hairM0101",)"
        R"("torso":"tShirtM01_01","legs":"pantsM01_01","feet":"shoesM0101",)"
        R"("chin":"moustacheM01_01","glass":"glassesM01_01","hairColor":"B07B67",)"
        R"("blendshape1":"0","blendshape2":"0","blendshape3":"0"}})";
    auto req = net::HttpRequest::PostRaw(baseUrl + "/api/v1/users/saveAvatarProfile", body);
    req->SetRequestHeader("x-app-token", kToken);
    req->SetRequestHeader("Content-Type", "application/json");
    req->Send();
    for (int i = 0; i < 3000 && !req->isDone(); ++i) loop.Step();
    return req->isDone() && !req->isNetworkError() && req->responseCode() == 200;
}

// Peak resident memory of the process so far (VmHWM), in MiB.
double PeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Env {
    std::unique_ptr<devserver::Server> server;
    std::string serverDir, dataDir;
    Env() {
        char a[] = "/tmp/velk-bench-cartoon-srv-XXXXXX";
        char b[] = "/tmp/velk-bench-cartoon-data-XXXXXX";
        serverDir = mkdtemp(a);
        dataDir = mkdtemp(b);
        devserver::Options o;
        o.tls = true;
        o.dataDir = serverDir;
        o.tokens = {kToken};
        o.logRequests = false;
        server = std::make_unique<devserver::Server>(o);
        std::string error;
        if (!server->Start(&error)) server.reset();
    }
    ~Env() {
        server.reset();
        fs::remove_all(serverDir);
        fs::remove_all(dataDir);
    }
};

Env& Shared() {
    static Env env;
    return env;
}

enum class Measure { Cached, Download, DanceFrame };

void GetById(benchmark::State& state, Measure measure) {
    const bool cached = measure != Measure::Download;
    log::ScopedCapture quiet;
    struct PrintOnFailure {
        log::ScopedCapture& capture;
        benchmark::State& state;
        ~PrintOnFailure() {
            if (state.error_occurred())
                for (const auto& line : capture.sink().Lines())
                    if (line.level >= log::Level::Warning)
                        std::fprintf(stderr, "%s\n", line.text.c_str());
        }
    } printOnFailure{quiet, state};
    Env& env = Shared();
    if (!env.server || !fs::exists(g_contentDir + "/Presets/Generic_Cartoon_Female.json")) {
        state.SkipWithError("no devserver or no generated content");
        return;
    }
    ResetEngineState();
    FrameLoop loop(FrameLoop::Clock::Virtual, 1.0f / 30.0f);
    AppPaths::SetDataDirectory(env.dataDir);
    templates::BuiltinResources::Mount(g_contentDir);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    VelkSDK::DeploymentSettings::ForOrigin(env.server->baseUrl(), env.server->caFile()).Apply();
    VelkSDK::VelkRestAPI::avatarToken = kToken;
    static bool wearing = false;
    if (g_production && !wearing && !(wearing = WearSixItems(loop, env.server->baseUrl()))) {
        state.SkipWithError("the avatar service did not store the six-item profile");
        return;
    }
    Messenger::Reset();
    int loaded = 0;
    Messenger::AddListener(MessengerEvents::ACC_LOADED, [&loaded] { ++loaded; });
    int64_t frames = 0;
    // One avatar from the request until it is shown; false when it was not. `keep` leaves it
    // in the scene and returns its behaviour through `kept`.
    VelkSDK::VelkCartoonAvatarBehavior* kept = nullptr;
    auto run = [&](bool timed, bool keep = false) {
        if (timed) state.PauseTiming();
        if (!cached) fs::remove_all(fs::path(env.dataDir) / "1001");
        auto* behaviour =
            GameObject::Create("Behaviour")->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
        bool failed = false;
        behaviour->OnGenerateAvatarFail.Add([&failed](const std::string& why) {
            failed = true;
            std::fprintf(stderr, "get-by-id failed: %s\n", why.c_str());
        });
        const int before = loaded;
        if (timed) state.ResumeTiming();
        behaviour->GenerateAvatarById("1001");
        for (int i = 0; i < 3000 && loaded == before && !failed; ++i, ++frames) loop.Step();
        if (timed) state.PauseTiming();
        const bool shown = !failed && loaded != before;
        if (keep) {
            kept = behaviour;
            return shown;
        }
        GameObject::DestroyImmediate(behaviour->gameObject());
        loop.Step();
        if (timed) state.ResumeTiming();
        return shown;
    };
    if (!run(false)) {  // warms the connection and, for the cached case, the local cache
        state.SkipWithError("the avatar was not shown");
        return;
    }
    if (measure == Measure::DanceFrame) {
        if (!run(false, true) || !kept->PlayAnimation("A_M_hiphop_male_1")) {
            state.SkipWithError("the avatar was not shown or does not dance");
            return;
        }
        auto* light = GameObject::Create("Key Light");
        light->transform()->set_eulerAngles({35, 160, 0});
        light->AddComponent<Light>()->intensity = 0.8f;
        auto* camGo = GameObject::Create("Main Camera");
        camGo->transform()->set_position({0, 0.85f, 3.6f});
        camGo->transform()->set_eulerAngles({0, 180, 0});
        auto* camera = camGo->AddComponent<Camera>();
        camera->fieldOfView = 30;
        std::vector<uint8_t> px;
        loop.Step();
        camera->RenderToPixels(720, 1280, px);  // warm up: shader compilation, texture upload
        if (const char* out = std::getenv("VELK_BENCH_FRAME_RGBA")) {
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(px.data()),
                       static_cast<std::streamsize>(px.size()));
        }
        for (auto _ : state) {
            loop.Step();
            if (!camera->RenderToPixels(720, 1280, px)) {
                state.SkipWithError("render failed");
                break;
            }
            benchmark::DoNotOptimize(px.data());
        }
        GameObject::DestroyImmediate(camGo);
        GameObject::DestroyImmediate(light);
        GameObject::DestroyImmediate(kept->gameObject());
    }
    frames = 0;
    if (measure != Measure::DanceFrame)
        for (auto _ : state) {
            if (!run(true)) {
                state.SkipWithError("the avatar was not shown");
                break;
            }
        }
    if (measure != Measure::DanceFrame)
        state.counters["frames"] =
            benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["peak_MiB"] = PeakResidentMiB();
    Messenger::Reset();
    net::HttpClient::Reset();
    VelkSDK::VelkAccessoryServices::Reset();
    ResetEngineState();
}

void BM_GetById_CachedAssets(benchmark::State& state) {
    GetById(state, Measure::Cached);
}
void BM_GetById_Download(benchmark::State& state) {
    GetById(state, Measure::Download);
}
void BM_GetById_DanceFrame720x1280(benchmark::State& state) {
    GetById(state, Measure::DanceFrame);
}

BENCHMARK(BM_GetById_CachedAssets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetById_Download)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetById_DanceFrame720x1280)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--production") == 0) {
            g_contentDir = VELK_BENCH_PRODUCTION_CONTENT_DIR;
            g_production = true;
        } else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
