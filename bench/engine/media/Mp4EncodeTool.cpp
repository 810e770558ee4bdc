// velk-mp4-encode: MP4 recording as a whole process, for benchmarks against other encoders.
//
//   velk-mp4-encode --frames-out RAW --content DIR [--frames N]
//       renders the sample avatar (the man's default outfit) dancing A_M_hiphop_male_1 at
//       1080 x 1920 and 30 fps and writes the frames as raw RGBA (the input every encoder gets)
//   velk-mp4-encode --raw RAW -o OUT.mp4 [--bitrate B]
//       encodes raw RGBA frames of 1080 x 1920 at 30 fps with the MP4 recorder
//   velk-mp4-encode --content DIR -o OUT.mp4 [--frames N] [--bitrate B]
//       renders the frames and records them as the app does: rendering on this thread while
//       the recorder encodes on its own, with a stereo 48 kHz soundtrack
//
// Prints the seconds from the first frame until the file is complete.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "velk/frame/Dispatcher.h"
#include "velk/frame/Engine.h"
#include "velk/media/Mp4Recorder.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"

namespace {

constexpr int kW = 1080, kH = 1920, kFps = 30;
const char* kClip = "A_M_hiphop_male_1";

struct Scene {
    velk::preview::Preview preview;
    std::string content;
    bool Open(const std::string& dir) {
        content = dir;
        std::string why;
        if (!velk::GraphicsAvailable(&why)) {
            std::fprintf(stderr, "no offscreen GL: %s\n", why.c_str());
            return false;
        }
        velk::ResetEngineState();
        velk::preview::PreviewOptions po;
        po.male = true;
        po.clip = kClip;
        po.background = "";
        preview = velk::preview::BuildPreview(dir, po);
        if (!preview.error.empty() || !preview.camera) {
            std::fprintf(stderr, "sample avatar: %s\n", preview.error.c_str());
            return false;
        }
        return true;
    }
    bool Render(int frame, std::vector<uint8_t>& px) {
        std::string why;
        if (!velk::preview::ApplyClip(content, kClip, float(frame) / kFps, preview.avatar, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
        preview.camera->RenderToPixels(kW, kH, px);
        return px.size() == size_t(kW) * kH * 4;
    }
};

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --frames-out RAW --content DIR [--frames N]\n"
                 "       %s --raw RAW -o OUT.mp4 [--bitrate B]\n"
                 "       %s --content DIR -o OUT.mp4 [--frames N] [--bitrate B]\n",
                 self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string framesOut, raw, content, out;
    int frames = 150;
    int64_t bitRate = 10'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--frames-out")
            framesOut = value();
        else if (a == "--raw")
            raw = value();
        else if (a == "--content")
            content = value();
        else if (a == "-o")
            out = value();
        else if (a == "--frames")
            frames = std::atoi(value().c_str());
        else if (a == "--bitrate")
            bitRate = std::atoll(value().c_str());
        else
            return Usage(argv[0]);
    }
    if (frames < 1 || frames > 100000) return Usage(argv[0]);
    std::vector<uint8_t> px(size_t(kW) * kH * 4);

    if (!framesOut.empty()) {
        Scene scene;
        if (content.empty() || !scene.Open(content)) return Usage(argv[0]);
        std::ofstream file(framesOut, std::ios::binary);
        for (int f = 0; f < frames; ++f) {
            if (!scene.Render(f, px)) return 1;
            file.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
        }
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", framesOut.c_str());
            return 1;
        }
        return 0;
    }
    if (out.empty() || (raw.empty() == content.empty())) return Usage(argv[0]);

    velk::media::Mp4Options o;
    o.width = kW;
    o.height = kH;
    o.frameRate = kFps;
    o.videoBitRate = bitRate;
    Scene scene;
    std::ifstream in;
    if (!content.empty()) {
        if (!scene.Open(content)) return 1;
        o.audioSampleRate = 48000;
        o.audioChannels = 2;
        scene.Render(0, px);  // shaders and textures are ready before the clock starts
    } else {
        in.open(raw, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", raw.c_str());
            return 1;
        }
    }
    std::vector<float> audio(size_t(48000 / kFps) * 2);
    size_t toneAt = 0;
    const auto t0 = std::chrono::steady_clock::now();
    velk::media::Mp4Recorder recorder;
    if (auto e = recorder.Start(out, o); e.code != velk::media::MediaErrorCode::None) {
        std::fprintf(stderr, "recorder: %s\n", e.message.c_str());
        return 1;
    }
    for (int f = 0;; ++f) {
        if (!content.empty()) {
            if (f == frames) break;
            if (!scene.Render(f, px)) return 1;
            for (size_t i = 0; i < audio.size(); i += 2, ++toneAt)
                audio[i] = audio[i + 1] =
                    0.2f * std::sin(2 * std::numbers::pi_v<float> * 440 * float(toneAt) / 48000.0f);
            recorder.AddAudio(audio, audio.size() / 2);
        } else if (!in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()))) {
            break;
        }
        if (auto e = recorder.AddVideoFrame(px, kW, kH);
            e.code != velk::media::MediaErrorCode::None) {
            std::fprintf(stderr, "frame %d: %s\n", f, e.message.c_str());
            return 1;
        }
    }
    bool done = false, ok = false;
    std::string error;
    recorder.Finish([&](velk::media::Result<std::string> r) {
        ok = r.ok();
        if (!ok) error = r.error().message;
        done = true;
    });
    while (!done) {
        velk::Dispatcher::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "recording failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    velk::ResetEngineState();
    return 0;
}
