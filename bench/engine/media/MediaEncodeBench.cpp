// Encoding cost of the recording formats: a 60-frame 256 × 256 GIF (per-frame and shared
// palettes) and a 150-frame 512 × 512 MP4, reported per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "velk/frame/Dispatcher.h"
#include "velk/media/GifEncoder.h"
#include "velk/media/Mp4Recorder.h"

using namespace velk::media;
namespace fs = std::filesystem;

namespace {

// Moving colour bands with a soft gradient: enough colours that the palette has work to do.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int frame) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The mask wraps the ramp every 256 pixels, and each frame shifts it by 3.
            p[0] = uint8_t((x + frame * 3) & 0xFF);
            p[1] = uint8_t((y * 2 + frame) & 0xFF);
            // Ranges from 28 to 228, so the cast to a byte cannot overflow.
            p[2] = uint8_t(128 + 100 * std::sin((x + y + frame) * 0.05));
            p[3] = 255;
        }
    return px;
}

// The process id in the name keeps runs at the same time apart.
fs::path BenchDir() {
    fs::path dir = fs::temp_directory_path() / ("velk-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// The flag is a plain bool, so the callback that sets it has to run on this thread, inside Drain.
// Checking again after Drain avoids one last sleep that would count as encoding time.
void WaitFor(bool& done) {
    while (!done) {
        velk::Dispatcher::Drain();
        if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_GifEncode60Frames256(benchmark::State& state) {
    const auto palette = static_cast<GifPalette>(state.range(0));
    std::vector<std::vector<uint8_t>> frames;
    // Pictures are made up front so that drawing them is not timed.
    for (int i = 0; i < 60; ++i) frames.push_back(Picture(256, 256, i));
    const fs::path path = BenchDir() / "bench.gif";
    for (auto _ : state) {
        GifOptions o;
        o.width = 256;
        o.height = 256;
        o.palette = palette;
        GifEncoder enc;
        if (enc.Start(path.string(), o).code != MediaErrorCode::None) {
            // SkipWithError does not leave the loop by itself, hence the break; the clean-up below
            // still runs.
            state.SkipWithError("start failed");
            break;
        }
        for (auto& f : frames) enc.AddFrame(f, 66);
        bool done = false;
        enc.Finish([&](Result<std::string>) { done = true; });
        // Waiting inside the loop makes finishing the file part of the measured time, and keeps
        // enc and done alive until the callback has run.
        WaitFor(done);
    }
    // Seconds per frame (the rate of frames, inverted).
    state.counters["s_per_frame"] =
        benchmark::Counter(60.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fs::remove_all(path.parent_path());
}
// Wall time is used because this thread sleeps in WaitFor, which CPU time would miss.
BENCHMARK(BM_GifEncode60Frames256)
    ->Arg(int(GifPalette::PerFrame))
    ->Arg(int(GifPalette::Shared))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Mp4Encode150Frames512(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> frames;
    // Thirty pictures of 1 MiB each are cycled five times, instead of holding 150 MiB.
    for (int i = 0; i < 30; ++i) frames.push_back(Picture(512, 512, i));
    // Silence: 1600 samples for each of two channels, or 1/30 s at 48000 Hz. The recorder is given
    // the count per channel.
    std::vector<float> audio(1600 * 2, 0.0f);
    const fs::path path = BenchDir() / "bench.mp4";
    for (auto _ : state) {
        Mp4Options o;
        o.width = 512;
        o.height = 512;
        o.audioSampleRate = 48000;
        o.audioChannels = 2;
        Mp4Recorder rec;
        if (rec.Start(path.string(), o).code != MediaErrorCode::None) {
            state.SkipWithError("start failed");
            break;
        }
        for (int i = 0; i < 150; ++i) {
            rec.AddVideoFrame(frames[size_t(i) % frames.size()], 512, 512);
            rec.AddAudio(audio, 1600);
        }
        bool done = false;
        rec.Finish([&](Result<std::string>) { done = true; });
        WaitFor(done);
    }
    state.counters["s_per_frame"] =
        benchmark::Counter(150.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_Mp4Encode150Frames512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
