#include "GifFrameCoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velk::media::gif {

namespace {

// A frame whose error with the shared palette exceeds factor × the palette's own error + slack
// gets its own palette.
constexpr double kOwnPaletteFactor = 2.0;
constexpr double kOwnPaletteSlack = 6.0;
// Pixels a palette is made from, at most.
constexpr size_t kMaxPalettePixels = 512 * 1024;

MediaError Fail(const std::string& what) {
    return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + what);
}

struct Sink {
    std::vector<uint8_t>* bytes;
};
int WriteSink(GifFileType* gif, const GifByteType* data, int size) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    sink->bytes->insert(sink->bytes->end(), data, data + size);
    return size;
}

// The image descriptor and data of one frame, as they sit in a file: giflib writes a whole
// file of one image into memory and the image block is cut out of it.
MediaError Compress(FrameWork& work, const std::vector<uint8_t>& indices, const Palette& palette,
                    bool localMap, uint32_t screenWidth, uint32_t screenHeight) {
    std::vector<uint8_t> file;
    file.reserve(indices.size() / 2 + 1024);
    Sink sink{&file};
    int err = 0;
    GifFileType* gif = EGifOpen(&sink, WriteSink, &err);
    if (!gif) return Fail(GifErrorString(err) ? GifErrorString(err) : "cannot start a frame");
    ColorMapObject* map = nullptr;
    const int mapSize = ColorMapSize(palette.colors.size());
    std::vector<GifColorType> colors(size_t(mapSize), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.colors.size(); ++i)
        colors[i] = GifColorType{palette.colors[i].r, palette.colors[i].g, palette.colors[i].b};
    map = GifMakeMapObject(mapSize, colors.data());
    if (!map) {
        EGifCloseFile(gif, &err);
        return Fail("colour map allocation failed");
    }
    bool ok =
        EGifPutScreenDesc(gif, int(screenWidth), int(screenHeight), 8, 0, nullptr) != GIF_ERROR;
    // Without a local map the codes are still sized for the shared one: the descriptor is
    // written with it and its colour table dropped below.
    ok = ok && EGifPutImageDesc(gif, int(work.left), int(work.top), int(work.width),
                                int(work.height), false, map) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < work.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifByteType*>(&indices[size_t(y) * work.width]),
                         int(work.width)) != GIF_ERROR;
    const int gifError = gif->Error;
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
    if (!ok)
        return Fail(GifErrorString(gifError) ? GifErrorString(gifError)
                                             : "frame compression failed");
    // 6 bytes of signature, 7 of screen descriptor, then the image block, then the trailer.
    constexpr size_t kHead = 13;
    if (file.size() < kHead + 11 || file[kHead] != 0x2C || file.back() != 0x3B)
        return Fail("unexpected frame layout");
    const size_t mapBytes = size_t(mapSize) * 3;
    if (localMap) {
        work.block.assign(file.begin() + kHead, file.end() - 1);
    } else {
        // Descriptor without its local-map flag and size, then the data after the map.
        work.block.assign(file.begin() + kHead, file.begin() + kHead + 10);
        work.block[9] = 0;
        work.block.insert(work.block.end(), file.begin() + long(kHead + 10 + mapBytes),
                          file.end() - 1);
    }
    return {};
}

// Whether the shared colours serve the drawn pixels of a frame about as well as the frames
// they were made from.
bool SharedServes(const FrameWork& work, const std::vector<uint8_t>& indices,
                  const Palette& palette) {
    double se = 0;
    size_t n = 0;
    const size_t pixels = indices.size();
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &work.rgba[i * 4];
        if (p[3] == 0) continue;
        const Rgb& c = palette.colors[indices[i]];
        const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
        se += dr * dr + dg * dg + db * db;
        ++n;
    }
    const double error = n ? se / double(n) : 0;
    return error <= kOwnPaletteFactor * palette.sampleError + kOwnPaletteSlack;
}

}  // namespace

int ColorMapSize(size_t colors) {
    int size = 2;
    while (size_t(size) < colors) size *= 2;
    return size;
}

int RefinePasses(int speed) {
    return std::clamp((11 - speed) / 2, 0, 5);
}

int PaletteColors(int quality) {
    // 256 from 90 up, halving every 30 below: 128 at 60, 64 at 30, 32 at 1.
    if (quality >= 90) return 256;
    return std::max(32, int(std::lround(256.0 * std::exp2(double(quality - 90) / 30.0))));
}

int KeepTolerance(int quality) {
    return std::clamp((100 - quality) / 12, 0, 8);
}

Result<Palette> SharedPalette(const std::vector<const FrameWork*>& samples,
                              const ReduceSettings& settings) {
    // The opaque pixels of the samples, evenly thinned to a bounded count.
    size_t opaque = 0;
    for (const FrameWork* s : samples)
        for (size_t i = 0; i < s->rgba.size(); i += 4) opaque += s->rgba[i + 3] != 0;
    Palette out;
    if (opaque == 0) {
        out.colors.push_back({0, 0, 0});
        out.nearest = std::make_shared<const NearestColor>(out.colors);
        return out;
    }
    const size_t step = (opaque + kMaxPalettePixels - 1) / kMaxPalettePixels;
    ColorQuantizer quantizer;
    for (const FrameWork* s : samples)
        quantizer.Add(s->rgba.data(), size_t(s->width) * s->height, step);
    out.colors = quantizer.Palette(std::min(255, PaletteColors(settings.quality) - 1),
                                   RefinePasses(settings.speed));
    if (out.colors.empty()) out.colors.push_back({0, 0, 0});
    out.nearest = std::make_shared<const NearestColor>(out.colors);
    // The palette's error on a spread of the sampled pixels (nearest colour, every 7th pixel).
    double se = 0;
    size_t n = 0;
    for (const FrameWork* s : samples) {
        const size_t pixels = size_t(s->width) * s->height;
        for (size_t i = 0; i < pixels; i += 7) {
            const uint8_t* p = &s->rgba[i * 4];
            if (p[3] == 0) continue;
            se += out.nearest->Distance(p[0], p[1], p[2]);
            ++n;
        }
    }
    out.sampleError = n ? se / double(n) : 0;
    return out;
}

namespace {

// Reduces the frame with the shared colours plus the "unchanged" entry after them.
void ReduceShared(const FrameWork& work, const Palette& shared, const ReduceSettings& settings,
                  std::vector<uint8_t>& indices) {
    MapToPalette(work.rgba.data(), work.width, work.height, shared.colors, *shared.nearest,
                 settings.dithering, uint8_t(shared.colors.size()), indices.data());
}

// Reduces the frame to a palette of its own, with an entry for "unchanged" when the frame
// leaves any pixel alone.
void ReduceOwn(const FrameWork& work, const ReduceSettings& settings, std::vector<uint8_t>& indices,
               Palette& palette) {
    const size_t pixels = size_t(work.width) * work.height;
    bool anyClear = false;
    for (size_t i = 0; i < pixels && !anyClear; ++i) anyClear = work.rgba[i * 4 + 3] == 0;
    ColorQuantizer quantizer;
    quantizer.Add(work.rgba.data(), pixels, (pixels + kMaxPalettePixels - 1) / kMaxPalettePixels);
    palette = Palette{};
    palette.colors = quantizer.Palette(PaletteColors(settings.quality) - (anyClear ? 1 : 0),
                                       RefinePasses(settings.speed));
    if (palette.colors.empty()) palette.colors.push_back({0, 0, 0});
    const NearestColor nearest(palette.colors);
    const uint8_t clear = uint8_t(std::min<size_t>(palette.colors.size(), 255));
    MapToPalette(work.rgba.data(), work.width, work.height, palette.colors, nearest,
                 settings.dithering, clear, indices.data());
    if (anyClear) {
        palette.transparentIndex = int(palette.colors.size());
        palette.colors.push_back({0, 0, 0});
    }
}

}  // namespace

void EncodeFrame(FrameWork& work, const Palette* shared, const ReduceSettings& settings,
                 uint32_t screenWidth, uint32_t screenHeight) {
    const size_t n = size_t(work.width) * work.height;
    std::vector<uint8_t> indices(n);
    Palette palette;
    bool own = shared == nullptr;
    if (shared) {
        ReduceShared(work, *shared, settings, indices);
        palette = *shared;
        palette.transparentIndex = int(shared->colors.size());
        palette.colors.push_back({0, 0, 0});
        own = !SharedServes(work, indices, palette);
    }
    if (own) ReduceOwn(work, settings, indices, palette);
    work.palette = palette;
    work.error = Compress(work, indices, palette, own, screenWidth, screenHeight);
    std::vector<uint8_t>().swap(work.rgba);
}

}  // namespace velk::media::gif
