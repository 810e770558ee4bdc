#include "velk/media/GifEncoder.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "FileOutput.h"
#include "SerialWorker.h"
#include "velk/frame/Dispatcher.h"

namespace velk::media {

namespace {

constexpr uint32_t kMaxGifSide = 65535;  // the format's 16-bit screen size

// Owns one library object and frees it with `Free` (none when null).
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
struct LiqAttr : Owned<liq_attr, liq_attr_destroy> {
    LiqAttr() : Owned(liq_attr_create()) {}
};
using LiqImage = Owned<liq_image, liq_image_destroy>;
using LiqResult = Owned<liq_result, liq_result_destroy>;
using LiqHistogram = Owned<liq_histogram, liq_histogram_destroy>;
using GifMap = Owned<ColorMapObject, GifFreeMapObject>;

// A frame's pixel count, its delay and the frame limit, checked before it is queued or written.
MediaError CheckGifFrame(const GifOptions& options, size_t framesSoFar, size_t bytes, int delayMs) {
    const size_t expected = size_t(options.width) * options.height * 4;
    if (bytes != expected)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "GIF frame holds " + std::to_string(bytes) + " bytes, expected " +
                             std::to_string(expected));
    if (delayMs <= 0 || delayMs > 655350)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF frame delay must be 1..655350 ms");
    if (framesSoFar >= options.maxFrames)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "GIF frame limit of " + std::to_string(options.maxFrames) + " reached");
    return {};
}

std::string GifErrorText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF error " + std::to_string(code);
}

// One palette: colours, the transparent entry (or -1) and the indices of entries that count as
// transparent (alpha below 128), all folded onto that entry.
struct Palette {
    std::vector<GifColorType> colors;
    int transparentIndex = -1;
    std::vector<int> remap;  // palette index -> written index
};

Palette MakePalette(const liq_palette* pal) {
    Palette out;
    out.colors.resize(pal->count);
    out.remap.resize(pal->count);
    for (unsigned i = 0; i < pal->count; ++i) {
        out.colors[i] = GifColorType{pal->entries[i].r, pal->entries[i].g, pal->entries[i].b};
        out.remap[i] = static_cast<int>(i);
        if (pal->entries[i].a < 128) {
            if (out.transparentIndex < 0) out.transparentIndex = static_cast<int>(i);
            out.remap[i] = out.transparentIndex;
        }
    }
    return out;
}

// A colour map of the next power of two at or above the palette size (the format's rule).
ColorMapObject* MakeColorMap(const Palette& palette) {
    int size = 2;
    while (size < static_cast<int>(palette.colors.size())) size *= 2;
    std::vector<GifColorType> colors(size, GifColorType{0, 0, 0});
    std::copy(palette.colors.begin(), palette.colors.end(), colors.begin());
    return GifMakeMapObject(size, colors.data());
}

}  // namespace

MediaError ValidateGifOptions(const GifOptions& o) {
    if (o.width == 0 || o.height == 0 || o.width > kMaxGifSide || o.height > kMaxGifSide)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF size " + std::to_string(o.width) +
                                                              "x" + std::to_string(o.height) +
                                                              " is out of range");
    if (uint64_t(o.width) * o.height > (64ull << 20))
        return MakeError(MediaErrorCode::InvalidArgument, "GIF frame too large");
    if (o.loopCount < -1 || o.loopCount > 65535)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF loop count must be -1..65535");
    if (o.quality < 1 || o.quality > 100)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF quality must be 1..100");
    if (o.speed < 1 || o.speed > 10)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF speed must be 1..10");
    if (!(o.dithering >= 0.0f && o.dithering <= 1.0f))
        return MakeError(MediaErrorCode::InvalidArgument, "GIF dithering must be 0..1");
    if (o.keyTolerance < 0 || o.keyTolerance > 255)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "GIF key colour tolerance must be 0..255");
    if (o.useKeyColor && !o.transparent)
        return MakeError(MediaErrorCode::InvalidArgument, "a GIF key colour needs transparency on");
    if (o.maxFrames == 0)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF frame limit must be positive");
    return {};
}

struct GifWriter::Impl {
    GifOptions options;
    FileOutput out;
    GifFileType* gif = nullptr;
    bool open = false;
    size_t frames = 0;
    int64_t totalMs = 0;
    // Shared palette: frames are kept until Finish.
    struct Kept {
        std::vector<uint8_t> rgba;
        int delayCs;
    };
    std::vector<Kept> kept;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> indices;

    static int Write(GifFileType* gif, const GifByteType* bytes, int size) {
        auto* self = static_cast<Impl*>(gif->UserData);
        return self->out.Write(bytes, static_cast<size_t>(size)) ? size : 0;
    }

    MediaError Begin(const GifOptions& o) {
        options = o;
        int err = 0;
        gif = EGifOpen(this, &Impl::Write, &err);
        if (!gif) return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(err));
        EGifSetGifVersion(gif, true);
        open = true;
        frames = 0;
        totalMs = 0;
        kept.clear();
        if (options.palette == GifPalette::PerFrame) {
            if (MediaError e = WriteHeader(nullptr); e.code != MediaErrorCode::None) return e;
        }
        return {};
    }

    MediaError WriteHeader(const ColorMapObject* globalMap) {
        if (EGifPutScreenDesc(gif, static_cast<int>(options.width),
                              static_cast<int>(options.height), 8, 0, globalMap) == GIF_ERROR)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(gif->Error));
        if (options.loopCount >= 0) {
            static const char kApp[] = "NETSCAPE2.0";
            const uint8_t loop[3] = {1, uint8_t(options.loopCount & 0xFF),
                                     uint8_t(options.loopCount >> 8)};
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, 11, kApp) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR ||
                EGifPutExtensionTrailer(gif) == GIF_ERROR)
                return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(gif->Error));
        }
        return {};
    }

    // Copies a frame into `scratch` with the transparency rules applied: transparent pixels become
    // (0, 0, 0, 0), every other pixel opaque, so the quantiser sees exactly two alpha levels.
    void Prepare(std::span<const uint8_t> rgba) {
        scratch.assign(rgba.begin(), rgba.end());
        const size_t n = scratch.size() / 4;
        const int tol = options.keyTolerance;
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = &scratch[i * 4];
            bool clear = false;
            if (options.transparent) {
                clear = p[3] < 128;
                if (!clear && options.useKeyColor)
                    clear = std::abs(p[0] - options.keyColor[0]) <= tol &&
                            std::abs(p[1] - options.keyColor[1]) <= tol &&
                            std::abs(p[2] - options.keyColor[2]) <= tol;
            }
            if (clear)
                std::memset(p, 0, 4);
            else
                p[3] = 255;
        }
    }

    void Attributes(LiqAttr& attr) const {
        liq_set_max_colors(attr.p, 256);
        liq_set_quality(attr.p, 0, options.quality);
        liq_set_speed(attr.p, options.speed);
    }

    MediaError WriteFrame(const Palette& palette, const ColorMapObject* localMap, int delayCs) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = options.transparent ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = delayCs;
        gcb.TransparentColor =
            palette.transparentIndex >= 0 ? palette.transparentIndex : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t len = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) ==
                GIF_ERROR ||
            EGifPutImageDesc(gif, 0, 0, static_cast<int>(options.width),
                             static_cast<int>(options.height), false, localMap) == GIF_ERROR)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(gif->Error));
        if (palette.transparentIndex >= 0) {
            for (auto& v : indices) v = static_cast<uint8_t>(palette.remap[v]);
        }
        for (uint32_t y = 0; y < options.height; ++y) {
            if (EGifPutLine(gif, &indices[size_t(y) * options.width],
                            static_cast<int>(options.width)) == GIF_ERROR)
                return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(gif->Error));
        }
        return {};
    }

    MediaError EncodeOwnPalette(std::span<const uint8_t> rgba, int delayCs) {
        Prepare(rgba);
        LiqAttr attr;
        if (!attr.p) return MakeError(MediaErrorCode::EncodeFailed, "GIF: quantiser unavailable");
        Attributes(attr);
        LiqImage image;
        image.p = liq_image_create_rgba(attr.p, scratch.data(), static_cast<int>(options.width),
                                        static_cast<int>(options.height), 0);
        LiqResult result;
        if (!image.p || liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: colour reduction failed");
        liq_set_dithering_level(result.p, options.dithering);
        indices.resize(size_t(options.width) * options.height);
        if (liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()) != LIQ_OK)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: remapping failed");
        Palette palette = MakePalette(liq_get_palette(result.p));
        GifMap map;
        map.p = MakeColorMap(palette);
        if (!map.p)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: colour map allocation failed");
        return WriteFrame(palette, map.p, delayCs);
    }

    MediaError EncodeShared() {
        LiqAttr attr;
        if (!attr.p) return MakeError(MediaErrorCode::EncodeFailed, "GIF: quantiser unavailable");
        Attributes(attr);
        LiqHistogram hist;
        hist.p = liq_histogram_create(attr.p);
        if (!hist.p) return MakeError(MediaErrorCode::EncodeFailed, "GIF: histogram unavailable");
        for (auto& k : kept) {
            Prepare(k.rgba);
            k.rgba.swap(scratch);  // kept frames hold the prepared pixels from here on
            LiqImage image;
            image.p = liq_image_create_rgba(attr.p, k.rgba.data(), static_cast<int>(options.width),
                                            static_cast<int>(options.height), 0);
            if (!image.p || liq_histogram_add_image(hist.p, attr.p, image.p) != LIQ_OK)
                return MakeError(MediaErrorCode::EncodeFailed, "GIF: histogram failed");
        }
        LiqResult result;
        if (liq_histogram_quantize(hist.p, attr.p, &result.p) != LIQ_OK)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: colour reduction failed");
        liq_set_dithering_level(result.p, options.dithering);
        Palette palette = MakePalette(liq_get_palette(result.p));
        GifMap map;
        map.p = MakeColorMap(palette);
        if (!map.p)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: colour map allocation failed");
        if (MediaError e = WriteHeader(map.p); e.code != MediaErrorCode::None) return e;
        indices.resize(size_t(options.width) * options.height);
        for (auto& k : kept) {
            LiqImage image;
            image.p = liq_image_create_rgba(attr.p, k.rgba.data(), static_cast<int>(options.width),
                                            static_cast<int>(options.height), 0);
            if (!image.p || liq_write_remapped_image(result.p, image.p, indices.data(),
                                                     indices.size()) != LIQ_OK)
                return MakeError(MediaErrorCode::EncodeFailed, "GIF: remapping failed");
            if (MediaError e = WriteFrame(palette, nullptr, k.delayCs);
                e.code != MediaErrorCode::None)
                return e;
            std::vector<uint8_t>().swap(k.rgba);
        }
        kept.clear();
        return {};
    }

    MediaError Close() {
        int err = 0;
        int rc = EGifCloseFile(gif, &err);
        gif = nullptr;
        open = false;
        if (rc == GIF_ERROR)
            return MakeError(MediaErrorCode::EncodeFailed, "GIF: " + GifErrorText(err));
        return {};
    }

    void Drop() {
        if (gif) {
            int err = 0;
            EGifCloseFile(gif, &err);
            gif = nullptr;
        }
        open = false;
        kept.clear();
        out.Abort();
    }
};

GifWriter::GifWriter() : _impl(std::make_unique<Impl>()) {}
GifWriter::~GifWriter() {
    Abort();
}

MediaError GifWriter::Open(const std::string& path, const GifOptions& options) {
    if (_impl->open) return MakeError(MediaErrorCode::InvalidState, "GIF writer already open");
    if (MediaError e = ValidateGifOptions(options); e.code != MediaErrorCode::None) return e;
    if (MediaError e = _impl->out.OpenFile(path); e.code != MediaErrorCode::None) return e;
    MediaError e = _impl->Begin(options);
    if (e.code != MediaErrorCode::None) _impl->Drop();
    return e;
}

MediaError GifWriter::OpenMemory(const GifOptions& options) {
    if (_impl->open) return MakeError(MediaErrorCode::InvalidState, "GIF writer already open");
    if (MediaError e = ValidateGifOptions(options); e.code != MediaErrorCode::None) return e;
    _impl->out.OpenMemory();
    MediaError e = _impl->Begin(options);
    if (e.code != MediaErrorCode::None) _impl->Drop();
    return e;
}

MediaError GifWriter::AddFrame(std::span<const uint8_t> rgba, int delayMs) {
    auto& s = *_impl;
    if (!s.open) return MakeError(MediaErrorCode::InvalidState, "GIF writer is not open");
    if (MediaError e = CheckGifFrame(s.options, s.frames, rgba.size(), delayMs);
        e.code != MediaErrorCode::None)
        return e;
    // Hundredths of a second, rounded on the running total so rounding errors do not add up.
    const int64_t before = (s.totalMs + 5) / 10;
    s.totalMs += delayMs;
    const int delayCs = static_cast<int>((s.totalMs + 5) / 10 - before);
    ++s.frames;
    if (s.options.palette == GifPalette::Shared) {
        s.kept.push_back({std::vector<uint8_t>(rgba.begin(), rgba.end()), delayCs});
        return {};
    }
    MediaError e = s.EncodeOwnPalette(rgba, delayCs);
    if (e.code != MediaErrorCode::None) s.Drop();
    return e;
}

MediaError GifWriter::Finish() {
    auto& s = *_impl;
    if (!s.open) return MakeError(MediaErrorCode::InvalidState, "GIF writer is not open");
    if (s.out.inMemory())
        return MakeError(MediaErrorCode::InvalidState, "GIF writer writes to memory");
    if (s.frames == 0) {
        s.Drop();
        return MakeError(MediaErrorCode::InvalidArgument, "GIF has no frames");
    }
    MediaError e = s.options.palette == GifPalette::Shared ? s.EncodeShared() : MediaError{};
    if (e.code == MediaErrorCode::None) e = s.Close();
    if (e.code == MediaErrorCode::None) e = s.out.Commit();
    if (e.code != MediaErrorCode::None) s.Drop();
    return e;
}

Result<std::vector<uint8_t>> GifWriter::FinishToMemory() {
    auto& s = *_impl;
    if (!s.open) return MakeError(MediaErrorCode::InvalidState, "GIF writer is not open");
    if (!s.out.inMemory())
        return MakeError(MediaErrorCode::InvalidState, "GIF writer writes to a file");
    if (s.frames == 0) {
        s.Drop();
        return MakeError(MediaErrorCode::InvalidArgument, "GIF has no frames");
    }
    MediaError e = s.options.palette == GifPalette::Shared ? s.EncodeShared() : MediaError{};
    if (e.code == MediaErrorCode::None) e = s.Close();
    if (e.code != MediaErrorCode::None) {
        s.Drop();
        return e;
    }
    return s.out.TakeMemory();
}

void GifWriter::Abort() {
    _impl->Drop();
}
size_t GifWriter::frameCount() const {
    return _impl->frames;
}

Result<std::vector<uint8_t>> EncodeGif(const GifOptions& options,
                                       std::span<const GifFrame> frames) {
    GifWriter writer;
    if (MediaError e = writer.OpenMemory(options); e.code != MediaErrorCode::None) return e;
    for (const auto& f : frames)
        if (MediaError e = writer.AddFrame(f.rgba, f.delayMs); e.code != MediaErrorCode::None)
            return e;
    return writer.FinishToMemory();
}

// ---------------------------------------------------------------------------------------------

struct GifEncoder::State {
    GifOptions options;
    std::string path;
    GifWriter writer;  // used by the worker only, once started
    std::unique_ptr<SerialWorker> worker;
    bool started = false;
    bool finished = false;
    size_t frames = 0;
    std::mutex mutex;
    MediaError failure;  // first worker error
};

GifEncoder::GifEncoder() : _state(std::make_shared<State>()) {}

GifEncoder::~GifEncoder() {
    if (_state->started && !_state->finished) Cancel();
    if (_state->worker) _state->worker->Close();
}

MediaError GifEncoder::Start(const std::string& path, const GifOptions& options) {
    auto& s = *_state;
    if (s.started) return MakeError(MediaErrorCode::InvalidState, "GIF encoder already started");
    if (MediaError e = s.writer.Open(path, options); e.code != MediaErrorCode::None) return e;
    s.options = options;
    s.path = path;
    s.started = true;
    // Shared palettes only store frames until the end, so a short queue is enough either way.
    s.worker = std::make_unique<SerialWorker>(8);
    return {};
}

MediaError GifEncoder::AddFrame(std::span<const uint8_t> rgba, int delayMs) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "GIF encoder is not recording");
    if (MediaError e = CheckGifFrame(s.options, s.frames, rgba.size(), delayMs);
        e.code != MediaErrorCode::None)
        return e;
    ++s.frames;
    State* st = _state.get();
    s.worker->Push([st, pixels = std::vector<uint8_t>(rgba.begin(), rgba.end()), delayMs] {
        {
            std::lock_guard lock(st->mutex);
            if (st->failure.code != MediaErrorCode::None) return;
        }
        MediaError e = st->writer.AddFrame(pixels, delayMs);
        if (e.code != MediaErrorCode::None) {
            std::lock_guard lock(st->mutex);
            st->failure = e;
        }
    });
    return {};
}

MediaError GifEncoder::Finish(Completion completion) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "GIF encoder is not recording");
    s.finished = true;
    State* st = _state.get();
    s.worker->PushLast([st, completion = std::move(completion)]() mutable {
        MediaError e;
        {
            std::lock_guard lock(st->mutex);
            e = st->failure;
        }
        if (e.code == MediaErrorCode::None)
            e = st->writer.Finish();
        else
            st->writer.Abort();
        PostOutcome(std::move(completion), e, st->path);
    });
    return {};
}

void GifEncoder::Cancel() {
    auto& s = *_state;
    if (!s.started) return;
    if (s.worker) s.worker->Stop();
    s.writer.Abort();
    s.finished = true;
}

bool GifEncoder::started() const {
    return _state->started;
}
bool GifEncoder::finished() const {
    return _state->finished;
}
size_t GifEncoder::frameCount() const {
    return _state->frames;
}
const std::string& GifEncoder::path() const {
    return _state->path;
}

}  // namespace velk::media
