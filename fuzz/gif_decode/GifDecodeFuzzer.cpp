// GIF decoding on arbitrary bytes: never crash, and whatever decodes stays within the limits it
// was given. At start the fuzzer writes a few animations of the GIF writer into its first corpus
// folder, so mutation starts from real GIF structure (shared and per-frame palettes,
// transparency, sub-rectangles, disposal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "velk/media/GifDecoder.h"
#include "velk/media/GifEncoder.h"

namespace {

using velk::media::GifFrame;
using velk::media::GifOptions;
using velk::media::GifPalette;

std::vector<uint8_t> Square(uint32_t w, uint32_t h, uint32_t at, uint8_t shade) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const bool inside = x >= at && x < at + 4 && y >= 2 && y < 6;
            p[0] = inside ? shade : uint8_t(x * 16);
            p[1] = inside ? 40 : uint8_t(y * 16);
            p[2] = 200;
            p[3] = inside || x % 3 ? 255 : 0;
        }
    return px;
}

void WriteSeed(const std::string& dir, const std::string& name, const GifOptions& options) {
    std::vector<GifFrame> frames;
    for (uint32_t i = 0; i < 4; ++i)
        frames.push_back({Square(options.width, options.height, i * 2, uint8_t(60 * i)), 70});
    auto bytes = velk::media::EncodeGif(options, frames);
    if (!bytes.ok()) return;
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
}

void WriteSeeds(const std::string& dir) {
    GifOptions o;
    o.width = 16;
    o.height = 10;
    o.transparent = true;
    WriteSeed(dir, "seed-shared.gif", o);
    o.palette = GifPalette::PerFrame;
    o.transparent = false;
    o.loopCount = 2;
    WriteSeed(dir, "seed-own-palettes.gif", o);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The first argument that is not a flag is the corpus folder libFuzzer writes to.
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (!arg.empty() && arg[0] != '-') {
            WriteSeeds(arg);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::media::GifDecodeLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxSide = 2048;
    limits.maxFrames = 64;
    limits.maxTotalPixels = 1 << 22;
    auto r = velk::media::DecodeGif(std::span(data, size), limits);
    if (!r.ok()) return 0;
    const uint64_t canvas = uint64_t(r->width) * r->height;
    if (r->width > limits.maxSide || r->height > limits.maxSide) std::abort();
    if (r->frames.size() > limits.maxFrames) std::abort();
    if (canvas * r->frames.size() > limits.maxTotalPixels) std::abort();
    for (const auto& f : r->frames)
        if (f.rgba.size() != canvas * 4) std::abort();
    return 0;
}
