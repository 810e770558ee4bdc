// velk-content-snapshot CONTENT_DIR OUT.png [WIDTH HEIGHT] [male]
// Renders the dressed sample avatar (default outfit, a pose, a few blend shapes) to a PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velk/frame/Engine.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CONTENT_DIR OUT.png [WIDTH HEIGHT] [male]\n", argv[0]);
        return 2;
    }
    const int w = argc > 4 ? std::atoi(argv[3]) : 512;
    const int h = argc > 4 ? std::atoi(argv[4]) : 512;
    velk::preview::PreviewOptions o;
    o.male = argc > 5 && std::string(argv[5]) == "male";
    o.blendShapes = {{"head.bs1001_mouth_ah", 25}, {"ARKitBlendShapeLocation.bs2025_MouthSmileLeft", 60},
                     {"ARKitBlendShapeLocation.bs2026_MouthSmileRight", 60}};
    auto p = velk::preview::BuildPreview(argv[1], o);
    if (!p.error.empty()) {
        std::fprintf(stderr, "preview: %s\n", p.error.c_str());
        return 1;
    }
    auto r = velk::SaveMainCameraSnapshot(argv[2], w, h);
    if (!r) {
        std::fprintf(stderr, "snapshot: %s: %s\n", velk::RenderErrorName(r.code), r.message.c_str());
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[2], w, h);
    return 0;
}
