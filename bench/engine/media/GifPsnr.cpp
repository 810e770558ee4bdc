// bench_gif_psnr [--fps F] FILE.gif FRAME.png...
// The PSNR of an animated GIF against its source frames, as a viewer shows it: frame k of the
// source is compared with the GIF frame on screen at time (k + 1/2) / F (frames composited onto the
// canvas, delays in hundredths of a second), over every RGB sample of the clip (one mean
// squared error for the whole clip). Prints "psnr_db frames".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velk/media/GifDecoder.h"
#include "velk/media/Image.h"

namespace {
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
}  // namespace

int main(int argc, char** argv) {
    int fps = 15;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fps" && i + 1 < argc)
            fps = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    if (args.size() < 2 || fps <= 0) {
        std::fprintf(stderr, "usage: %s [--fps F] FILE.gif FRAME.png...\n", argv[0]);
        return 2;
    }
    const auto bytes = ReadAll(args[0]);
    velk::media::GifDecodeLimits limits;
    limits.maxTotalPixels = 1ull << 30;
    auto gif = velk::media::DecodeGif(bytes, limits);
    if (!gif.ok() || gif->frames.empty()) {
        std::fprintf(stderr, "%s: not a readable GIF\n", args[0].c_str());
        return 1;
    }
    double se = 0;
    uint64_t samples = 0;
    size_t shown = 0;
    int64_t endCs = gif->frames[0].delayCs;  // when the frame on screen gives way
    for (size_t k = 1; k < args.size(); ++k) {
        // The middle of the source frame's time on screen, in hundredths of a second.
        const double atCs = (double(k - 1) + 0.5) * 100.0 / fps;
        while (atCs >= double(endCs) && shown + 1 < gif->frames.size())
            endCs += gif->frames[++shown].delayCs;
        const auto png = ReadAll(args[k]);
        auto src = velk::media::DecodePng(png.data(), png.size());
        if (!src.ok() || src->width != gif->width || src->height != gif->height) {
            std::fprintf(stderr, "%s: unreadable or of another size\n", args[k].c_str());
            return 1;
        }
        const auto& g = gif->frames[shown].rgba;
        for (size_t i = 0; i < src->rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) {
                const double d = double(src->rgba[i + size_t(c)]) - double(g[i + size_t(c)]);
                se += d * d;
                ++samples;
            }
    }
    const double mse = se / double(samples);
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
    std::printf("%.3f %zu\n", psnr, args.size() - 1);
    return 0;
}
