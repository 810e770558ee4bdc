#include "GifFrameCoder.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The colour reducer spreads its loops over OpenMP threads of its own. Frames already run on
// the worker pool, one per worker, so each worker keeps the reducer to its own thread: nested
// thread teams would multiply the threads by the pool size, and summation order (and so the
// palette) would depend on the machine.
extern "C" void omp_set_num_threads(int);

namespace velk::media::gif {

namespace {

template <typename T, auto Free>
struct Owned {
    T* p = nullptr;
    Owned() = default;
    explicit Owned(T* v) : p(v) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (p) Free(p);
    }
};
using LiqAttr = Owned<liq_attr, liq_attr_destroy>;
using LiqImage = Owned<liq_image, liq_image_destroy>;
using LiqResult = Owned<liq_result, liq_result_destroy>;
using LiqHistogram = Owned<liq_histogram, liq_histogram_destroy>;

// A frame whose error with the shared palette exceeds factor × the palette's own error + slack
// gets its own palette.
constexpr double kOwnPaletteFactor = 2.0;
constexpr double kOwnPaletteSlack = 6.0;
// Pixels a shared palette is made from, at most.
constexpr size_t kMaxPalettePixels = 512 * 1024;

MediaError Fail(const std::string& what) {
    return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + what);
}

void OneThread() {
    thread_local bool set = false;
    if (!set) {
        omp_set_num_threads(1);
        set = true;
    }
}

bool Configure(LiqAttr& attr, const ReduceSettings& s, int maxColors) {
    attr.p = liq_attr_create();
    if (!attr.p) return false;
    liq_set_max_colors(attr.p, maxColors);
    liq_set_quality(attr.p, 0, s.quality);
    liq_set_speed(attr.p, s.speed);
    return true;
}

// Takes the reducer's palette: entries below half opacity all become the one "unchanged" entry.
Palette TakePalette(const liq_palette* pal, std::vector<int>& remap) {
    Palette out;
    remap.assign(pal->count, 0);
    for (unsigned i = 0; i < pal->count; ++i) {
        if (pal->entries[i].a < 128) {
            if (out.transparentIndex < 0) {
                out.transparentIndex = static_cast<int>(out.colors.size());
                out.colors.push_back({0, 0, 0});
            }
            remap[i] = out.transparentIndex;
        } else {
            remap[i] = static_cast<int>(out.colors.size());
            out.colors.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b});
        }
    }
    return out;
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

Result<Palette> SharedPalette(const std::vector<const FrameWork*>& samples,
                              const ReduceSettings& settings) {
    OneThread();
    LiqAttr attr;
    if (!Configure(attr, settings, 255)) return Fail("quantiser unavailable");
    // The opaque pixels of the samples, evenly thinned to a bounded count: the histogram of
    // many frames of distinct colours would otherwise take tens of megabytes.
    size_t opaque = 0;
    for (const FrameWork* s : samples)
        for (size_t i = 0; i < s->rgba.size(); i += 4) opaque += s->rgba[i + 3] != 0;
    if (opaque == 0) {
        Palette p;
        p.colors.push_back({0, 0, 0});
        return p;
    }
    const size_t step = (opaque + kMaxPalettePixels - 1) / kMaxPalettePixels;
    std::vector<uint8_t> picked;
    picked.reserve((opaque / step + 1) * 4);
    size_t k = 0;
    for (const FrameWork* s : samples)
        for (size_t i = 0; i < s->rgba.size(); i += 4)
            if (s->rgba[i + 3] != 0 && k++ % step == 0)
                picked.insert(picked.end(), &s->rgba[i], &s->rgba[i] + 4);
    const size_t count = picked.size() / 4;
    const size_t width = std::min<size_t>(count, 1024), height = (count + width - 1) / width;
    picked.resize(width * height * 4, 0);  // the tail of the last row is transparent, ignored
    LiqHistogram hist(liq_histogram_create(attr.p));
    if (!hist.p) return Fail("histogram unavailable");
    LiqImage image(liq_image_create_rgba(attr.p, picked.data(), int(width), int(height), 0));
    if (!image.p || liq_histogram_add_image(hist.p, attr.p, image.p) != LIQ_OK)
        return Fail("histogram failed");
    LiqResult result;
    if (liq_histogram_quantize(hist.p, attr.p, &result.p) != LIQ_OK)
        return Fail("colour reduction failed");
    const liq_palette* pal = liq_get_palette(result.p);
    Palette out;
    for (unsigned i = 0; i < pal->count; ++i)
        if (pal->entries[i].a >= 128)
            out.colors.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b});
    if (out.colors.empty()) out.colors.push_back({0, 0, 0});
    // The palette's error on a spread of the sampled pixels (nearest colour, every 7th pixel).
    double se = 0;
    size_t n = 0;
    for (const FrameWork* s : samples) {
        const size_t pixels = size_t(s->width) * s->height;
        for (size_t i = 0; i < pixels; i += 7) {
            const uint8_t* p = &s->rgba[i * 4];
            if (p[3] == 0) continue;
            int best = INT32_MAX;
            for (const Rgb& c : out.colors) {
                const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
                best = std::min(best, dr * dr + dg * dg + db * db);
            }
            se += best;
            ++n;
        }
    }
    out.sampleError = n ? se / double(n) : 0;
    return out;
}

namespace {

// Reduces the frame with the shared colours plus the "unchanged" entry; `indices` are in the
// shared order, the entry after the shared colours meaning "unchanged".
MediaError ReduceShared(const FrameWork& work, const Palette& shared,
                        const ReduceSettings& settings, std::vector<uint8_t>& indices) {
    // The speed setting only tunes remapping here, where the fastest setting loses nothing
    // measurable; the palette itself was built at the requested speed.
    ReduceSettings remapOnly = settings;
    remapOnly.speed = 10;
    LiqAttr attr;
    if (!Configure(attr, remapOnly, int(shared.colors.size()) + 1))
        return Fail("quantiser unavailable");
    LiqImage image(
        liq_image_create_rgba(attr.p, work.rgba.data(), int(work.width), int(work.height), 0));
    if (!image.p) return Fail("cannot read a frame");
    // Every colour fixed, so the result is exactly them. A histogram needs one colour of its
    // own; one of the fixed ones adds no entry.
    LiqHistogram hist(liq_histogram_create(attr.p));
    if (!hist.p) return Fail("histogram unavailable");
    for (const Rgb& c : shared.colors)
        liq_histogram_add_fixed_color(hist.p, liq_color{c.r, c.g, c.b, 255}, 0);
    liq_histogram_add_fixed_color(hist.p, liq_color{0, 0, 0, 0}, 0);
    const Rgb& c0 = shared.colors.front();
    const liq_histogram_entry entry{liq_color{c0.r, c0.g, c0.b, 255}, 1};
    LiqResult result;
    if (liq_histogram_add_colors(hist.p, attr.p, &entry, 1, 0) != LIQ_OK ||
        liq_histogram_quantize(hist.p, attr.p, &result.p) != LIQ_OK)
        return Fail("colour reduction failed");
    liq_set_dithering_level(result.p, settings.dithering);
    if (liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()) != LIQ_OK)
        return Fail("remapping failed");
    // Back to the shared order.
    const liq_palette* pal = liq_get_palette(result.p);
    std::vector<uint8_t> toShared(pal->count, uint8_t(shared.colors.size()));
    for (unsigned i = 0; i < pal->count; ++i) {
        if (pal->entries[i].a < 128) continue;
        for (size_t k = 0; k < shared.colors.size(); ++k) {
            const Rgb& c = shared.colors[k];
            if (c.r == pal->entries[i].r && c.g == pal->entries[i].g && c.b == pal->entries[i].b) {
                toShared[i] = uint8_t(k);
                break;
            }
        }
    }
    for (auto& v : indices) v = toShared[v];
    return {};
}

// Reduces the frame to a palette of its own.
MediaError ReduceOwn(const FrameWork& work, const ReduceSettings& settings,
                     std::vector<uint8_t>& indices, Palette& palette) {
    LiqAttr attr;
    if (!Configure(attr, settings, 256)) return Fail("quantiser unavailable");
    LiqImage image(
        liq_image_create_rgba(attr.p, work.rgba.data(), int(work.width), int(work.height), 0));
    LiqResult result;
    if (!image.p || liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK)
        return Fail("colour reduction failed");
    liq_set_dithering_level(result.p, settings.dithering);
    if (liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()) != LIQ_OK)
        return Fail("remapping failed");
    std::vector<int> remap;
    palette = TakePalette(liq_get_palette(result.p), remap);
    for (auto& v : indices) v = uint8_t(remap[v]);
    return {};
}

}  // namespace

void EncodeFrame(FrameWork& work, const Palette* shared, const ReduceSettings& settings,
                 uint32_t screenWidth, uint32_t screenHeight) {
    OneThread();
    const size_t n = size_t(work.width) * work.height;
    std::vector<uint8_t> indices(n);
    Palette palette;
    bool own = shared == nullptr;
    if (shared) {
        if (MediaError e = ReduceShared(work, *shared, settings, indices);
            e.code != MediaErrorCode::None) {
            work.error = e;
            return;
        }
        palette = *shared;
        palette.transparentIndex = int(shared->colors.size());
        palette.colors.push_back({0, 0, 0});
        own = !SharedServes(work, indices, palette);
    }
    if (own) {
        if (MediaError e = ReduceOwn(work, settings, indices, palette);
            e.code != MediaErrorCode::None) {
            work.error = e;
            return;
        }
    }
    // Pixels the frame leaves alone are exactly those of alpha 0, whatever dithering did.
    if (palette.transparentIndex >= 0)
        for (size_t i = 0; i < n; ++i)
            if (work.rgba[i * 4 + 3] == 0) indices[i] = uint8_t(palette.transparentIndex);
    work.palette = palette;
    work.error = Compress(work, indices, palette, own, screenWidth, screenHeight);
    std::vector<uint8_t>().swap(work.rgba);
}

}  // namespace velk::media::gif
