// Loopback round trips against the in-process devserver: a record read over one keep-alive
// connection, and a full avatar generation (upload, decode, archives) with its polls.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <filesystem>
#include <random>
#include <vector>

#include "velk/devserver/Server.h"
#include "velk/log/Log.h"

namespace {

// Runs one server on its own temporary data directory for the length of a benchmark function.
// Construction and teardown happen outside the timed loops.
struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<velk::devserver::Server> server;

    Fixture() {
        velk::log::SetMinimumLevel(velk::log::Level::Error);
        // The random suffix keeps runs at the same time out of each other's data.
        dir = std::filesystem::temp_directory_path() /
              ("velk-devserver-bench-" + std::to_string(std::random_device{}()));
        velk::devserver::Options options;
        options.dataDir = dir.string();
        options.tokens = {"bench-token"};
        options.pollsBeforeDone = 0;
        // Request logging would add its own cost to each measured round trip.
        options.logRequests = false;
        server = std::make_unique<velk::devserver::Server>(options);
        std::string error;
        // Without a server there is nothing to measure, so the process ends here.
        if (!server->Start(&error)) std::abort();
    }
    ~Fixture() {
        // The server stops before its data directory is deleted. The error_code overload keeps a
        // failed delete from throwing out of the destructor.
        server->Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Makes a square RGB test picture with three bytes per pixel; size 256 gives 196,608 bytes before
// compression.
std::string Jpeg(int size) {
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 3);
    // The cast wraps at 256, so byte 36 is 252 and byte 37 is 3. This gives the encoder a varied
    // picture instead of a flat one.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long length = 0;
    // With a null output pointer TurboJPEG allocates the buffer itself, so it must be released
    // with tjFree, after the bytes are copied. The pitch of 0 means rows without padding.
    tjCompress2(handle, pixels.data(), size, 0, size, TJPF_RGB, &out, &length, TJSAMP_420, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), length);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

void BM_GetAvatarById(benchmark::State& state) {
    Fixture fixture;
    httplib::Client client(fixture.server->baseUrl());
    client.set_keep_alive(true);
    httplib::Headers headers = {{"x-app-token", "bench-token"}};
    for (auto _ : state) {
        auto res = client.Get("/api/v1/users/getAvatarById?avatar_id=1001", headers);
        if (!res || res->status != 200) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the server works on other threads, whose CPU time the client thread's
// clock would miss.
BENCHMARK(BM_GetAvatarById)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GenerateAvatar(benchmark::State& state) {
    Fixture fixture;
    httplib::Client client(fixture.server->baseUrl());
    httplib::Headers headers = {{"x-app-token", "bench-token"}};
    // The picture is encoded once, before the loop, so its compression is not timed.
    const std::string image = Jpeg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The form is rebuilt in each pass, so the copy of the image into it is part of the
        // measured time.
        httplib::MultipartFormDataItems form = {{"inputFile", image, "selfie.jpg", "image/jpg"}};
        auto res = client.Post("/api/v1/jobs/generateAvatar", headers, form);
        if (!res || res->status != 200) state.SkipWithError("generate failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateAvatar)->Arg(256)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
