// velk-content-snapshot CONTENT_DIR OUT.png [WIDTH HEIGHT] [male] [items=a,b] [clip=NAME] [time=S]
// [bg=NAME] Renders the dressed sample avatar (default outfit, a pose, a few blend shapes) to a
// PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velk/frame/Engine.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"

// Returns 2 for too few arguments, 1 when building or rendering fails, and 0 once the picture is
// written.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s CONTENT_DIR OUT.png [WIDTH HEIGHT] [male] [items=a,b] [clip=NAME] "
                     "[time=S] [bg=NAME]\n",
                     argv[0]);
        return 2;
    }
    // The size is read when both numbers are present, and the options are looked for after them,
    // from index 5.
    const int w = argc > 4 ? std::atoi(argv[3]) : 512;
    const int h = argc > 4 ? std::atoi(argv[4]) : 512;
    velk::preview::PreviewOptions o;
    // Further arguments: "male", "items=a,b,c", "clip=NAME", "time=SECONDS", "bg=NAME".
    for (int i = 5; i < argc; ++i) {
        // Unknown words are ignored. An empty value counts: "clip=" keeps the bind pose and "bg="
        // leaves the plain clear colour.
        std::string a = argv[i];
        if (a == "male")
            o.male = true;
        else if (a.rfind("clip=", 0) == 0)
            o.clip = a.substr(5);
        else if (a.rfind("time=", 0) == 0)
            o.clipTime = std::strtof(a.c_str() + 5, nullptr);
        else if (a.rfind("bg=", 0) == 0)
            o.background = a.substr(3);
        else if (a.rfind("items=", 0) == 0) {
            std::string list = a.substr(6);
            // Empty parts are dropped, so "a,,b" gives a and b. At the last part end is the list
            // size, and start = end + 1 then ends the loop. An empty list leaves items empty,
            // which selects the default outfit.
            for (size_t start = 0; start <= list.size();) {
                size_t end = list.find(',', start);
                if (end == std::string::npos) end = list.size();
                if (end > start) o.items.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    o.blendShapes = {{"head.bs1001_mouth_ah", 25},
                     {"ARKitBlendShapeLocation.bs2025_MouthSmileLeft", 60},
                     {"ARKitBlendShapeLocation.bs2026_MouthSmileRight", 60}};
    // The two calls are linked through the active scene: this one creates the camera tagged
    // MainCamera, and the snapshot below receives no camera argument.
    auto p = velk::preview::BuildPreview(argv[1], o);
    if (!p.error.empty()) {
        std::fprintf(stderr, "preview: %s\n", p.error.c_str());
        return 1;
    }
    auto r = velk::SaveMainCameraSnapshot(argv[2], w, h);
    if (!r) {
        std::fprintf(stderr, "snapshot: %s: %s\n", velk::RenderErrorName(r.code),
                     r.message.c_str());
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[2], w, h);
    return 0;
}
