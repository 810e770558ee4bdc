// bench_gif_frames CONTENT_DIR OUT_DIR WIDTH HEIGHT [FRAMES] [CLIP]
// Renders the sample avatar (the man's default outfit) dancing CLIP (A_M_hiphop_male_1) on a
// plain background at 15 frames per second, the GIF recorder's rate, and writes the frames as
// OUT_DIR/frame0000.png ...: the same pictures for every GIF encoder the benchmark compares.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velk/frame/Engine.h"
#include "velk/media/Image.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"

// Builds the avatar scene once, then for each frame poses it, renders it through the scene's
// camera, encodes the pixels as PNG and writes a numbered file. Arguments, offscreen GL and the
// scene are checked before the output folder is created, and a failure there returns 2. A failure
// inside the loop returns 1 and leaves the frames already written in place.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CONTENT_DIR OUT_DIR WIDTH HEIGHT [FRAMES] [CLIP]\n",
                     argv[0]);
        return 2;
    }
    const std::string content = argv[1];
    const std::filesystem::path out = argv[2];
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const int frames = argc > 5 ? std::atoi(argv[5]) : 150;
    const std::string clip = argc > 6 ? argv[6] : "A_M_hiphop_male_1";
    constexpr float kFps = 15;
    // atoi gives 0 for text that is not a number, so that is refused here too. With at most 10000
    // frames the highest index is 9999, which fits the name's four digits, so names sort in frame
    // order.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || frames <= 0 || frames > 10000) {
        std::fprintf(stderr, "bad size or frame count\n");
        return 2;
    }
    std::string why;
    if (!velk::GraphicsAvailable(&why)) {
        std::fprintf(stderr, "no offscreen GL: %s\n", why.c_str());
        return 2;
    }
    velk::ResetEngineState();
    velk::preview::PreviewOptions po;
    po.male = true;
    po.clip = clip;
    po.clipTime = 0;
    po.background = "";
    auto preview = velk::preview::BuildPreview(content, po);
    // The loop uses the camera unchecked, so a missing one must end the run here.
    if (!preview.error.empty() || !preview.camera) {
        std::fprintf(stderr, "sample avatar: %s\n", preview.error.c_str());
        return 2;
    }
    std::filesystem::create_directories(out);
    std::vector<uint8_t> px;
    for (int f = 0; f < frames; ++f) {
        // Time comes from the frame index, not a running sum, so rounding errors do not build up:
        // frame 30 is posed at 2.0 s.
        if (!velk::preview::ApplyClip(content, clip, float(f) / kFps, preview.avatar, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        preview.camera->RenderToPixels(w, h, px);
        velk::media::Image image{uint32_t(w), uint32_t(h), px};
        auto png = velk::media::EncodePng(image);
        if (!png.ok()) {
            std::fprintf(stderr, "PNG: %s\n", png.error().message.c_str());
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame%04d.png", f);
        std::ofstream file(out / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", (out / name).c_str());
            return 1;
        }
    }
    std::printf("%d frames of %dx%d in %s\n", frames, w, h, out.c_str());
    return 0;
}
