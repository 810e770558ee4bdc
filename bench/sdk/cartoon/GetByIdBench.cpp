// Get-by-id until the avatar is shown: the avatar record from the devserver over TLS on
// loopback, the assets from the local cache or downloaded and unpacked, the avatar rebuilt for
// its gender, the profile applied and the outfit loaded (ACC_LOADED). Wall time per avatar.
// Goal: under 150 ms with cached assets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "velk/base/Messenger.h"
#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/templates/Templates.h"

namespace {

using namespace velk;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench-token-0123456789";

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

void GetById(benchmark::State& state, bool cached) {
    log::ScopedCapture quiet;
    Env& env = Shared();
    if (!env.server ||
        !fs::exists(std::string(VELK_BENCH_CONTENT_DIR) + "/Presets/Generic_Cartoon_Female.json")) {
        state.SkipWithError("no devserver or no generated content");
        return;
    }
    ResetEngineState();
    FrameLoop loop(FrameLoop::Clock::Virtual, 1.0f / 30.0f);
    AppPaths::SetDataDirectory(env.dataDir);
    templates::BuiltinResources::Mount(VELK_BENCH_CONTENT_DIR);
    VelkSDK::RegisterAvatarComponentTypes();
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkAccessoryServices::SetTemplateSource(
        std::make_shared<VelkSDK::BuiltinAccessorySource>());
    VelkSDK::DeploymentSettings::ForOrigin(env.server->baseUrl(), env.server->caFile()).Apply();
    VelkSDK::VelkRestAPI::avatarToken = kToken;
    Messenger::Reset();
    int loaded = 0;
    Messenger::AddListener(MessengerEvents::ACC_LOADED, [&loaded] { ++loaded; });
    int64_t frames = 0;
    // One avatar from the request until it is shown; false when it was not.
    auto run = [&](bool timed) {
        if (timed) state.PauseTiming();
        if (!cached) fs::remove_all(fs::path(env.dataDir) / "1001");
        auto* behaviour =
            GameObject::Create("Behaviour")->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
        bool failed = false;
        behaviour->OnGenerateAvatarFail.Add([&failed](const std::string&) { failed = true; });
        const int before = loaded;
        if (timed) state.ResumeTiming();
        behaviour->GenerateAvatarById("1001");
        for (int i = 0; i < 3000 && loaded == before && !failed; ++i, ++frames) loop.Step();
        if (timed) state.PauseTiming();
        const bool shown = !failed && loaded != before;
        GameObject::DestroyImmediate(behaviour->gameObject());
        loop.Step();
        if (timed) state.ResumeTiming();
        return shown;
    };
    if (!run(false)) {  // warms the connection and, for the cached case, the local cache
        state.SkipWithError("the avatar was not shown");
        return;
    }
    frames = 0;
    for (auto _ : state) {
        if (!run(true)) {
            state.SkipWithError("the avatar was not shown");
            break;
        }
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    Messenger::Reset();
    net::HttpClient::Reset();
    VelkSDK::VelkAccessoryServices::Reset();
    ResetEngineState();
}

void BM_GetById_CachedAssets(benchmark::State& state) {
    GetById(state, true);
}
void BM_GetById_Download(benchmark::State& state) {
    GetById(state, false);
}

BENCHMARK(BM_GetById_CachedAssets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetById_Download)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
