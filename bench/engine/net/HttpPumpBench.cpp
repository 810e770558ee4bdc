// Requests in flight through one frame loop, against a loopback server.
//   BM_RequestsThroughTheLoop/N: N requests started together, frames stepped until all are
//     done; items/s is requests per second, "frames" the frames one batch took.
//   BM_PumpCostPerFrame/N: the pump's own cost per frame with N requests held open by the
//     server (never answered), so every frame walks N transfers.
#include <benchmark/benchmark.h>

#include "velk/frame/FrameLoop.h"
#include "velk/net/HttpRequest.h"
#include "velk/nettest/TestServers.h"

namespace {

using velk::FrameLoop;
using velk::net::HttpClient;
using velk::net::HttpRequest;
using velk::nettest::RawHttpServer;
using velk::nettest::RawReply;
using velk::nettest::RawRequest;

void BM_RequestsThroughTheLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RawHttpServer server(
        [](const RawRequest&) { return RawReply::Http(200, R"({"msg":"success"})"); });
    const std::string url = server.Origin() + "/api/v1/users/getAvatarById?avatar_id=1";
    FrameLoop loop(FrameLoop::Clock::Virtual);
    HttpClient::SetVirtualClockWaitMs(1);  // frames wait for the wire instead of spinning
    int64_t frames = 0, batches = 0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<HttpRequest>> reqs;
        for (int i = 0; i < n; ++i) {
            auto r = HttpRequest::Get(url);
            r->SetRequestHeader("x-app-token", "bench-token");
            r->Send();
            reqs.push_back(std::move(r));
        }
        while (HttpClient::InFlight() > 0) {
            loop.Step();
            ++frames;
        }
        ++batches;
        for (auto& r : reqs)
            if (r->isNetworkError()) state.SkipWithError(r->error().c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(batches);
    HttpClient::Reset();
    HttpClient::SetVirtualClockWaitMs(2);
}
BENCHMARK(BM_RequestsThroughTheLoop)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PumpCostPerFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        r.hang = true;
        return r;
    });
    std::vector<std::shared_ptr<HttpRequest>> reqs;
    for (int i = 0; i < n; ++i) {
        auto r = HttpRequest::Get(server.Origin() + "/hang");
        r->Send();
        reqs.push_back(std::move(r));
    }
    // Let every request reach the server before measuring.
    while (static_cast<int>(server.RequestCount()) < n) HttpClient::Pump();
    for (auto _ : state) HttpClient::Pump();  // no frame loop: the pump never waits
    state.counters["in_flight"] = static_cast<double>(HttpClient::InFlight());
    HttpClient::Reset();
    server.Stop();
}
BENCHMARK(BM_PumpCostPerFrame)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
