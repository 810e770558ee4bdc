// velk-sample-selfie FILE: draws a small head-and-shoulders picture (a face of skin tone with
// hair, eyes and mouth on a plain background) and writes it as a JPEG, for the example scripts.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "velk/media/Image.h"

namespace {
struct Rgb {
    float r, g, b;
};

// Scales each axis by its radius so the ellipse becomes a unit circle. Points on the rim count as
// inside, and rx and ry must be non-zero.
bool InEllipse(float x, float y, float cx, float cy, float rx, float ry) {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0f;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velk-sample-selfie FILE\n");
        // Exit status 2 marks wrong usage; encoding and writing failures return 1.
        return 2;
    }
    constexpr int kSize = 256;
    velk::media::Image img;
    img.width = img.height = kSize;
    img.rgba.resize(static_cast<size_t>(kSize) * kSize * 4);
    const Rgb background{0.78f, 0.84f, 0.90f}, skin{0.91f, 0.72f, 0.60f}, hair{0.25f, 0.16f, 0.10f},
        eye{0.12f, 0.10f, 0.10f}, mouth{0.70f, 0.30f, 0.30f}, shirt{0.20f, 0.35f, 0.60f};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Samples at the pixel's centre, so x = 0 gives u = 0.5 / 256, about 0.002; v grows
            // downwards.
            const float u = (x + 0.5f) / kSize, v = (y + 0.5f) / kSize;
            // Later shapes overwrite earlier ones, so the order matters: skin drawn before hair
            // would be hidden under it.
            Rgb c = background;
            if (v > 0.82f && InEllipse(u, v, 0.5f, 1.05f, 0.42f, 0.25f)) c = shirt;
            if (InEllipse(u, v, 0.5f, 0.40f, 0.25f, 0.30f)) c = hair;
            // The face ellipse reaches up to v = 0.20, but the cut at 0.27 leaves the hair above
            // it as a fringe.
            if (InEllipse(u, v, 0.5f, 0.47f, 0.21f, 0.27f) && v > 0.27f) c = skin;
            if (InEllipse(u, v, 0.41f, 0.44f, 0.03f, 0.02f) ||
                InEllipse(u, v, 0.59f, 0.44f, 0.03f, 0.02f))
                c = eye;
            if (InEllipse(u, v, 0.5f, 0.60f, 0.07f, 0.02f)) c = mouth;
            // Runs from 1.0 in the middle column to about 0.926 at the sides; never above 1, so
            // the channels below stay within 255.
            const float shade = 0.92f + 0.08f * std::cos((u - 0.5f) * 3.0f);
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * kSize + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(255.0f * c.r * shade));
            p[1] = static_cast<uint8_t>(std::lround(255.0f * c.g * shade));
            p[2] = static_cast<uint8_t>(std::lround(255.0f * c.b * shade));
            p[3] = 255;
        }
    }
    auto jpeg = velk::media::EncodeJpeg(img, 90);
    if (!jpeg) {
        std::fprintf(stderr, "velk-sample-selfie: cannot encode the picture\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg->data()),
              static_cast<std::streamsize>(jpeg->size()));
    // Also catches a file that could not be opened, as the stream stays failed through the write.
    if (!out) {
        std::fprintf(stderr, "velk-sample-selfie: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
