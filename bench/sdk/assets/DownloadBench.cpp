// Download and unpack of a realistic-avatar archive (a few MB: two head meshes, eyes, teeth
// and noisy textures for both genders) from the local service stand-in, by the avatar
// downloader inside the frame loop, against `curl -s URL -o f.zip && unzip -q f.zip`.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/media/Image.h"
#include "velk/media/ZipArchive.h"
#include "velk/sdk/assets/VelkAvatarDownloader.h"

namespace fs = std::filesystem;

namespace {

// Writes a grid of rings by segments positions, one extra texture column and a single shared
// normal, with one triangle per grid cell. For 200 by 250 that is 50,000 positions, 50,200 texture
// coordinates and 49,750 triangles. It needs at least two rings, because the texture row is
// divided by rings - 1.
std::string SphereObj(int rings, int segments) {
    std::string text;
    char line[96];
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // The half step keeps every row off the poles, where all positions of a row would
            // collapse into one point.
            double theta = 3.14159265 * (r + 0.5) / rings, phi = 6.2831853 * s / segments;
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", std::sin(theta) * std::cos(phi),
                          std::cos(theta), std::sin(theta) * std::sin(phi));
            text += line;
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(s) / segments,
                          double(r) / (rings - 1));
            text += line;
        }
    text += "vn 0 0 1\n";
    for (int r = 0; r + 1 < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            int a = r * segments + s % segments + 1, b = (r + 1) * segments + s % segments + 1;
            int c = (r + 1) * segments + (s + 1) % segments + 1;
            // OBJ indices start at 1. Positions wrap at the last segment but texture coordinates
            // do not. With 24 segments, r = 0 and s = 23, the positions are 24, 48 and 25, while
            // the texture coordinates are 24, 49 and 50.
            int ta = r * (segments + 1) + s + 1, tb = (r + 1) * (segments + 1) + s + 1, tc = tb + 1;
            std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1\n", a, ta, b, tb, c, tc);
            text += line;
        }
    return text;
}

std::string NoiseJpeg(uint32_t size, uint32_t seed) {
    velk::media::Image img;
    img.width = img.height = size;
    img.rgba.resize(size_t(size) * size * 4);
    std::mt19937 rng(seed);
    // Each byte, alpha included, falls between 96 and 159. Noise compresses badly, which keeps the
    // archive large, and the fixed seed repeats the same pixels on every run.
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t(128 + int(rng() % 64) - 32);
    auto jpg = velk::media::EncodeJpeg(img, 85).value();
    return std::string(jpg.begin(), jpg.end());
}

// An empty url means that the server did not start; error then holds the reason and loop is null.
// Members are destroyed in reverse order, so the loop goes before the server.
struct Stage {
    fs::path dir;
    std::unique_ptr<velk::devserver::Server> server;
    std::unique_ptr<velk::FrameLoop> loop;
    std::string url;
    size_t archiveBytes = 0;
    std::string error;
};

// The first caller builds the stage and later callers get the same one, so both benchmarks fetch
// the same archive from the same server and the setup stays outside their timed loops.
Stage& GetStage() {
    static Stage stage = [] {
        Stage s;
        velk::log::SetMinimumLevel(velk::log::Level::Error);
        // One fixed folder, emptied at start, so repeated runs do not pile up.
        s.dir = fs::temp_directory_path() / "velk-download-bench";
        std::error_code ec;
        // The overload with an error code does not throw, and a folder that does not exist yet is
        // no error.
        fs::remove_all(s.dir, ec);
        fs::create_directories(s.dir / "static");
        velk::media::ZipWriter zip;
        zip.Add("attribute.json", R"({"hair_bgr":[10,20,30],"Male":0.7})");
        zip.Add("hair_color.txt", "10\n20\n30\n");
        // The seed rises with each texture, so the six images get seeds 1 to 6 and no two share
        // their noise.
        uint32_t seed = 1;
        for (const char* g : {"bs0701_Male/", "bs1701_Female/"}) {
            std::string folder = g;
            zip.Add(folder + "head.obj", SphereObj(200, 250));
            zip.Add(folder + "teeth.obj", SphereObj(20, 30));
            zip.Add(folder + "l_eyeBall.obj", SphereObj(16, 24));
            zip.Add(folder + "r_eyeBall.obj", SphereObj(16, 24));
            zip.Add(folder + "tex_head_diff_2048_02_03.jpg", NoiseJpeg(1024, seed++), false);
            zip.Add(folder + "tex_hand_diff_512_02_03.jpg", NoiseJpeg(512, seed++), false);
            zip.Add(folder + "tex_body_diff_1024_02_03.jpg", NoiseJpeg(768, seed++), false);
        }
        auto bytes = zip.Finish().value();
        s.archiveBytes = bytes.size();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server starts.
        std::ofstream(s.dir / "static" / "avatar.zip", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

        velk::devserver::Options options;
        options.dataDir = (s.dir / "server").string();
        options.staticDir = (s.dir / "static").string();
        options.seedAvatars = false;
        options.logRequests = false;
        s.server = std::make_unique<velk::devserver::Server>(options);
        // Returning here leaves url empty, which is why both benchmarks test it before they use
        // anything else of the stage.
        if (!s.server->Start(&s.error)) return s;
        s.url = s.server->baseUrl() + "/static/avatar.zip";

        velk::ResetEngineState();
        s.loop = std::make_unique<velk::FrameLoop>(velk::FrameLoop::Clock::Virtual);
        velk::AppPaths::SetDataDirectory((s.dir / "app").string());
        return s;
    }();
    return stage;
}

void BM_VelkDownloadAndUnpack(benchmark::State& state) {
    Stage& s = GetStage();
    if (s.url.empty()) {
        state.SkipWithError(("devserver: " + s.error).c_str());
        return;
    }
    for (auto _ : state) {
        auto* object = velk::GameObject::Create("downloader");
        auto* d = object->AddComponent<VelkSDK::VelkAvatarDownloader>();
        // 0 means still running, 1 success and -1 failure. The callbacks hold a reference to this
        // local, so the downloader object is destroyed at the end of the same iteration, while the
        // variable still exists.
        int outcome = 0;
        d->OnAvatarDownloadSuccess.Add([&outcome](const VelkSDK::GenderAssetMap&,
                                                  const VelkSDK::GenderAssetMap&, const velk::Json&,
                                                  const VelkSDK::Color&) { outcome = 1; });
        d->OnAvatarDownloadFail.Add([&outcome](const std::string&) { outcome = -1; });
        d->DownloadAvatarAssets(s.url, "bench");
        // If the limit runs out first, outcome is still 0 and the check below reports it as a
        // failure.
        s.loop->RunUntil([&] { return outcome != 0; }, 600.0);
        // SkipWithError does not leave the loop body, so the object is still destroyed on the next
        // line.
        if (outcome != 1) state.SkipWithError("download failed");
        velk::GameObject::DestroyImmediate(object);
    }
    // Throughput counts the compressed archive size, not the unpacked files, here and in the curl
    // benchmark, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.archiveBytes));
    state.counters["archive_bytes"] = double(s.archiveBytes);
}
BENCHMARK(BM_VelkDownloadAndUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlAndUnzip(benchmark::State& state) {
    Stage& s = GetStage();
    if (s.url.empty()) {
        state.SkipWithError(("devserver: " + s.error).c_str());
        return;
    }
    const fs::path out = s.dir / "curl";
    fs::create_directories(out);
    // The commands are chained, so a failing step makes the whole status non-zero. The -o of unzip
    // overwrites without asking; from the second iteration on the files already exist and it would
    // otherwise prompt.
    const std::string command =
        "cd '" + out.string() + "' && curl -s '" + s.url + "' -o f.zip && unzip -q -o f.zip";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl or unzip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.archiveBytes));
}
// Wall time is what counts here: the work runs in child processes, whose CPU time is not charged
// to this one. The timing includes starting the shell and both tools.
BENCHMARK(BM_CurlAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
