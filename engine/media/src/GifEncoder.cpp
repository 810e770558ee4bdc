#include "velk/media/GifEncoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "FileOutput.h"
#include "GifFrameCoder.h"
#include "SerialWorker.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/frame/WorkerPool.h"
#include "velk/log/Log.h"

namespace velk::media {

namespace {

constexpr uint32_t kMaxGifSide = 65535;  // the format's 16-bit screen size

// A frame's pixel count, its delay and the frame limit, checked before it is queued or written.
MediaError CheckGifFrame(const GifOptions& options, size_t framesSoFar, size_t bytes, int delayMs) {
    // GifEncoder runs the same check before queuing a frame, so its caller learns of a bad
    // argument at once and not only when finishing.
    const size_t expected = size_t(options.width) * options.height * 4;
    if (bytes != expected)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "GIF frame holds " + std::to_string(bytes) + " bytes, expected " +
                             std::to_string(expected));
    // The file stores delays as 16-bit hundredths of a second, so 65535 of them, or 655350 ms, is
    // the longest.
    if (delayMs <= 0 || delayMs > 655350)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF frame delay must be 1..655350 ms");
    if (framesSoFar >= options.maxFrames)
        return MakeError(MediaErrorCode::InvalidArgument,
                         "GIF frame limit of " + std::to_string(options.maxFrames) + " reached");
    return {};
}

}  // namespace

MediaError ValidateGifOptions(const GifOptions& o) {
    if (o.width == 0 || o.height == 0 || o.width > kMaxGifSide || o.height > kMaxGifSide)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF size " + std::to_string(o.width) +
                                                              "x" + std::to_string(o.height) +
                                                              " is out of range");
    // The limit is 64 Mi pixels: 8192x8192 is just accepted. The product is taken in 64 bits,
    // because two sides near 65535 come close to the 32-bit limit.
    if (uint64_t(o.width) * o.height > (64ull << 20))
        return MakeError(MediaErrorCode::InvalidArgument, "GIF frame too large");
    // -1 leaves the loop block out of the file; 0..65535 is the value stored in it, where 0
    // conventionally means endless.
    if (o.loopCount < -1 || o.loopCount > 65535)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF loop count must be -1..65535");
    if (o.quality < 1 || o.quality > 100)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF quality must be 1..100");
    if (o.speed < 1 || o.speed > 10)
        return MakeError(MediaErrorCode::InvalidArgument, "GIF speed must be 1..10");
    // Written as a negated range test so that NaN is refused as well.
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

namespace {

// Frames whose drawn pixels make the shared palette: the palette is known once these are in,
// so only they wait, not the whole animation.
constexpr size_t kPaletteSampleFrames = 12;
// Frames in flight (submitted, not yet written) and the pixels they may hold between them: a
// frame being reduced takes about 24 bytes per pixel, so this keeps the writer near 20 MiB.
constexpr size_t kMaxFramesInFlight = 16;
// 786,432 pixels at about 24 bytes each come to 18 MiB. A single larger frame is still accepted;
// see the wait in Submit.
constexpr size_t kMaxPixelsInFlight = 768 * 1024;

// A half-open rectangle that starts inverted, so the first point added sets both corners: adding
// (3, 5) to a new box gives x 3..4 and y 5..6, which is one pixel.
struct Box {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;  // x1, y1 one past the end
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    void Add(uint32_t x, uint32_t y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    void Add(const Box& b) {
        if (b.empty()) return;
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
    bool Contains(uint32_t x, uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

inline bool Opaque(const std::vector<uint8_t>& px, size_t i) {
    return px[i * 4 + 3] != 0;
}

}  // namespace

struct GifWriter::Impl {
    // One frame on its way to the file: encoded on the pool, written in order.
    struct Slot {
        // Belongs to the pool job from submission until `done` is set; the writer must not read
        // the encoded result before that.
        gif::FrameWork work;
        int delayCs = 0;
        int disposal = DISPOSE_DO_NOT;
        // Set with release order after encoding and read with acquire order, so that whoever sees
        // true also sees the finished block.
        std::atomic<bool> done{false};
    };
    // The newest frame: its rectangle and disposal wait for the next frame, which says which
    // of its pixels the next one turns transparent.
    struct Pending {
        std::vector<uint8_t> src;   // prepared pixels
        std::vector<uint8_t> draw;  // 1 where the frame changes the canvas
        Box box;                    // bounds of `draw`
        int delayCs = 0;
    };

    GifOptions options;
    gif::ReduceSettings settings;
    FileOutput out;
    WorkerPool* pool = &WorkerPool::Shared();
    size_t pixelsInFlight = 0;
    bool open = false;
    bool headerWritten = false;
    size_t frames = 0;
    int64_t totalMs = 0;
    std::optional<Pending> pending;
    // Each pixel as it was when last drawn (alpha 0 where the canvas is clear).
    std::vector<uint8_t> drawn;
    Box lastRect;              // rectangle of the last finalised frame
    bool lastCleared = false;  // whether that frame restores its rectangle to transparent
    std::shared_ptr<const gif::Palette> shared;
    std::vector<std::shared_ptr<Slot>> held;     // waiting for the shared palette
    std::deque<std::shared_ptr<Slot>> inFlight;  // submitted, in file order
    MediaError failure;

    MediaError Begin(const GifOptions& o) {
        options = o;
        settings.quality = o.quality;
        settings.speed = o.speed;
        settings.dithering = o.dithering;
        pixelsInFlight = 0;
        open = true;
        headerWritten = false;
        frames = 0;
        totalMs = 0;
        pending.reset();
        lastRect = Box{};
        lastCleared = false;
        shared.reset();
        held.clear();
        inFlight.clear();
        failure = {};
        // Per-frame palettes need no global colour map, so the header can go out now. A shared
        // palette is part of the header, which then waits for MakeSharedPalette.
        if (options.palette == GifPalette::PerFrame) return WriteHeader();
        return {};
    }

    bool Put(const void* data, size_t size) { return out.Write(data, size); }
    MediaError IoFailure() const {
        return MakeError(MediaErrorCode::IoError, "GIF: cannot write the file");
    }

    MediaError WriteHeader() {
        const bool global = shared != nullptr;
        // The table gets room for one entry more than the palette has colours.
        const int mapSize = global ? gif::ColorMapSize(shared->colors.size() + 1) : 0;
        // The format stores the table size as an exponent, 2^(bits + 1) entries: 64 entries give 5
        // and 256 give 7.
        int bits = 0;
        while ((1 << (bits + 1)) < mapSize) ++bits;
        // Signature, then the screen size low byte first. In the packed byte, 0x80 announces a
        // global colour map, 0x70 states eight bits per channel and the low three bits carry the
        // map size, so a 256-entry map gives 0xF7 and no map gives 0x70.
        uint8_t head[13] = {'G',
                            'I',
                            'F',
                            '8',
                            '9',
                            'a',
                            uint8_t(options.width & 0xFF),
                            uint8_t(options.width >> 8),
                            uint8_t(options.height & 0xFF),
                            uint8_t(options.height >> 8),
                            uint8_t((global ? 0x80 : 0) | 0x70 | (global ? bits : 0)),
                            0,
                            0};
        if (!Put(head, sizeof head)) return IoFailure();
        if (global) {
            // Filled with zeros to the full size announced in the header. A reader takes exactly
            // that many entries, so a shorter table would shift everything after it.
            std::vector<uint8_t> map(size_t(mapSize) * 3, 0);
            for (size_t i = 0; i < shared->colors.size(); ++i) {
                map[i * 3] = shared->colors[i].r;
                map[i * 3 + 1] = shared->colors[i].g;
                map[i * 3 + 2] = shared->colors[i].b;
            }
            if (!Put(map.data(), map.size())) return IoFailure();
        }
        if (options.loopCount >= 0) {
            // The application extension that carries the loop count, low byte first: 300 is stored
            // as 44, 1. It has to come before the first frame.
            const uint8_t loop[19] = {0x21,
                                      0xFF,
                                      11,
                                      'N',
                                      'E',
                                      'T',
                                      'S',
                                      'C',
                                      'A',
                                      'P',
                                      'E',
                                      '2',
                                      '.',
                                      '0',
                                      3,
                                      1,
                                      uint8_t(options.loopCount & 0xFF),
                                      uint8_t(options.loopCount >> 8),
                                      0};
            if (!Put(loop, sizeof loop)) return IoFailure();
        }
        headerWritten = true;
        return {};
    }

    // Transparent pixels become (0, 0, 0, 0) and every other pixel opaque, so frames compare
    // and reduce with exactly two alpha levels.
    std::vector<uint8_t> Prepare(std::span<const uint8_t> rgba) const {
        std::vector<uint8_t> px(rgba.begin(), rgba.end());
        const size_t n = px.size() / 4;
        // Without transparency the incoming alpha is ignored and each pixel counts as opaque.
        if (!options.transparent) {
            for (size_t i = 0; i < n; ++i) px[i * 4 + 3] = 255;
            return px;
        }
        const int tol = options.keyTolerance;
        const auto& key = options.keyColor;
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = &px[i * 4];
            bool clear = p[3] < 128;
            // Each channel may differ from the key by at most the tolerance. With key (0, 255, 0)
            // and tolerance 10, (8, 247, 3) is cleared while (12, 255, 0) stays.
            if (!clear && options.useKeyColor)
                clear = std::abs(p[0] - key[0]) <= tol && std::abs(p[1] - key[1]) <= tol &&
                        std::abs(p[2] - key[2]) <= tol;
            if (clear)
                std::memset(p, 0, 4);
            else
                p[3] = 255;
        }
        return px;
    }

    // Which pixels a new frame must draw, given whether a frame came before it (`first`) and
    // the rectangle that frame restored to transparent (`cleared`, empty when none): those
    // that moved more than the tolerance away from what they were when last drawn.
    Pending Plan(std::vector<uint8_t> src, bool first, const Box& cleared, int delayCs) {
        Pending p;
        const uint32_t w = options.width, h = options.height;
        p.draw.assign(size_t(w) * h, 0);
        p.delayCs = delayCs;
        if (first) drawn.assign(size_t(w) * h * 4, 0);
        const int tolerance = gif::KeepTolerance(options.quality);
        for (uint32_t y = 0; y < h; ++y) {
            const size_t row = size_t(y) * w;
            const bool rowCleared = y >= cleared.y0 && y < cleared.y1;
            uint32_t firstX = UINT32_MAX, last = 0;
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = row + x;
                uint8_t* was = &drawn[i * 4];
                if (!Opaque(src, i)) {
                    std::memset(was, 0, 4);
                    continue;
                }
                const uint8_t* now = &src[i * 4];
                const bool change =
                    was[3] == 0 || (rowCleared && x >= cleared.x0 && x < cleared.x1) ||
                    std::abs(now[0] - was[0]) > tolerance ||
                    std::abs(now[1] - was[1]) > tolerance || std::abs(now[2] - was[2]) > tolerance;
                if (!change) continue;
                std::memcpy(was, now, 4);
                p.draw[i] = 1;
                if (firstX == UINT32_MAX) firstX = x;
                last = x;
            }
            if (firstX != UINT32_MAX) {
                p.box.Add(firstX, y);
                p.box.Add(last, y);
            }
        }
        p.src = std::move(src);
        return p;
    }

    // Pixels opaque in `before` and transparent in `after`: the canvas can only lose them if
    // the frame of `before` is restored to transparent after it is shown.
    Box Clears(const std::vector<uint8_t>& before, const std::vector<uint8_t>* after) const {
        Box b;
        // With transparency off no pixel can vanish, so the box stays empty and frames are left in
        // place.
        if (!options.transparent) return b;
        const uint32_t w = options.width, h = options.height;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                // Without an `after`, each opaque pixel counts as lost; Complete uses this for the
                // last frame. The result is a bounding box, so it may also cover pixels that stay
                // opaque, and Plan redraws those.
                if (Opaque(before, i) && (!after || !Opaque(*after, i))) b.Add(x, y);
            }
        return b;
    }

    // Fixes the pending frame's rectangle and disposal and sends it on.
    MediaError Finalise(Pending& p, const Box& clears) {
        Box rect = p.box;
        // Disposal clears only the frame's own rectangle, so that has to reach over the pixels
        // that must go. A frame drawing x 10..20, y 10..20 with one pixel to lose at (40, 5) grows
        // to left 10, top 5, width 31, height 15.
        rect.Add(clears);
        auto slot = std::make_shared<Slot>();
        slot->delayCs = p.delayCs;
        slot->disposal = clears.empty() ? DISPOSE_DO_NOT : DISPOSE_BACKGROUND;
        if (rect.empty()) rect = Box{0, 0, 1, 1};  // an unchanged frame still holds its delay
        gif::FrameWork& work = slot->work;
        work.left = rect.x0;
        work.top = rect.y0;
        work.width = rect.x1 - rect.x0;
        work.height = rect.y1 - rect.y0;
        work.rgba.resize(size_t(work.width) * work.height * 4);
        const uint32_t w = options.width;
        for (uint32_t y = 0; y < work.height; ++y) {
            const size_t srcRow = size_t(rect.y0 + y) * w + rect.x0;
            uint8_t* dst = &work.rgba[size_t(y) * work.width * 4];
            std::memcpy(dst, &p.src[srcRow * 4], size_t(work.width) * 4);
            // Pixels inside the rectangle that the frame does not change are made transparent, so
            // the canvas below shows through. In the 1x1 frame of an unchanged image this applies
            // to its only pixel.
            for (uint32_t x = 0; x < work.width; ++x)
                if (!p.draw[srcRow + x]) std::memset(dst + size_t(x) * 4, 0, 4);
        }
        // Plan needs both values for the next frame, so they record the final rectangle, including
        // what was added for clearing.
        lastRect = rect;
        lastCleared = slot->disposal == DISPOSE_BACKGROUND;
        // Until the palette exists, frames collect here. The twelfth triggers it; a shorter
        // animation gets its palette in Complete.
        if (options.palette == GifPalette::Shared && !shared) {
            held.push_back(std::move(slot));
            if (held.size() >= kPaletteSampleFrames) return MakeSharedPalette();
            return {};
        }
        return Submit(std::move(slot));
    }

    // Builds the palette from the held frames, writes the header with it and then submits those
    // frames. The header must come first, because Submit may write finished frames straight away.
    // Later frames are encoded with this palette but do not influence it.
    MediaError MakeSharedPalette() {
        std::vector<const gif::FrameWork*> samples;
        for (auto& s : held) samples.push_back(&s->work);
        auto palette = gif::SharedPalette(samples, settings);
        if (!palette.ok()) return palette.error();
        shared = std::make_shared<const gif::Palette>(std::move(palette.value()));
        if (MediaError e = WriteHeader(); e.code != MediaErrorCode::None) return e;
        std::vector<std::shared_ptr<Slot>> batch;
        batch.swap(held);
        for (auto& s : batch)
            if (MediaError e = Submit(std::move(s)); e.code != MediaErrorCode::None) return e;
        return {};
    }

    MediaError Submit(std::shared_ptr<Slot> slot) {
        inFlight.push_back(slot);
        pixelsInFlight += size_t(slot->work.width) * slot->work.height;
        // The job captures the slot and the palette by shared pointer and the rest by value, so it
        // can still finish after Drop or after the writer is gone.
        pool->Submit(
            [slot, palette = shared, settings = settings, w = options.width, h = options.height] {
                gif::EncodeFrame(slot->work, palette.get(), settings, w, h);
                slot->done.store(true, std::memory_order_release);
            });
        if (MediaError e = WriteDone(); e.code != MediaErrorCode::None) return e;
        // Holds the caller back until enough frames are written. At 640x360, three full frames
        // make 691,200 pixels and pass, and a fourth makes 921,600 and waits. The size test lets a
        // single frame above the pixel limit stay in flight, so the next one can be prepared
        // meanwhile.
        while (inFlight.size() > kMaxFramesInFlight ||
               (inFlight.size() > 1 && pixelsInFlight > kMaxPixelsInFlight)) {
            const auto& head = inFlight.front();
            // Only the frame at the head can be written next, so waiting for a later one would
            // free nothing.
            pool->RunUntil([&] { return head->done.load(std::memory_order_acquire); });
            if (MediaError e = WriteDone(); e.code != MediaErrorCode::None) return e;
        }
        return {};
    }

    // Writes the finished frames at the head of the queue.
    MediaError WriteDone() {
        // Stops at the first unfinished frame even if later ones are ready, because the file must
        // keep the order of submission.
        while (!inFlight.empty() && inFlight.front()->done.load(std::memory_order_acquire)) {
            std::shared_ptr<Slot> slot = std::move(inFlight.front());
            inFlight.pop_front();
            // Takes back what Submit added, so the work's width and height must still be the same
            // after encoding.
            pixelsInFlight -= size_t(slot->work.width) * slot->work.height;
            const gif::FrameWork& work = slot->work;
            if (work.error.code != MediaErrorCode::None) return work.error;
            const int t = work.palette.transparentIndex;
            // Graphics control block: the disposal sits from bit 2 up and bit 0 marks a
            // transparent index. Clearing with transparency gives 2 * 4 + 1 = 9, and leaving the
            // frame in place gives 5. The delay follows low byte first, and the encoded image has
            // to come directly after this block.
            const uint8_t gce[8] = {0x21,
                                    0xF9,
                                    4,
                                    uint8_t((slot->disposal << 2) | (t >= 0 ? 1 : 0)),
                                    uint8_t(slot->delayCs & 0xFF),
                                    uint8_t(slot->delayCs >> 8),
                                    uint8_t(t >= 0 ? t : 0),
                                    0};
            if (!Put(gce, sizeof gce) || !Put(work.block.data(), work.block.size()))
                return IoFailure();
        }
        return {};
    }

    MediaError Add(std::span<const uint8_t> rgba, int delayCs) {
        std::vector<uint8_t> src = Prepare(rgba);
        if (pending) {
            if (MediaError e = Finalise(*pending, Clears(pending->src, &src));
                e.code != MediaErrorCode::None)
                return e;
            pending = Plan(std::move(src), false, lastCleared ? lastRect : Box{}, delayCs);
        } else {
            pending = Plan(std::move(src), true, Box{}, delayCs);
        }
        return {};
    }

    // Sends the last frame, waits for every frame and writes the trailer.
    MediaError Complete() {
        if (pending) {
            // A transparent animation ends by clearing what it drew, so that its first frame
            // starts again on an empty canvas where a reader keeps the canvas across loops.
            const Box clears = options.loopCount >= 0 ? Clears(pending->src, nullptr) : Box{};
            if (MediaError e = Finalise(*pending, clears); e.code != MediaErrorCode::None) return e;
            pending.reset();
        }
        // An animation with fewer frames than the palette sample is still held here and has no
        // header yet.
        if (!held.empty() || (options.palette == GifPalette::Shared && !shared))
            if (MediaError e = MakeSharedPalette(); e.code != MediaErrorCode::None) return e;
        // Once each frame is done, the following WriteDone empties the queue in one go, or returns
        // the first error it meets.
        pool->RunUntil([&] {
            for (auto& s : inFlight)
                if (!s->done.load(std::memory_order_acquire)) return false;
            return true;
        });
        if (MediaError e = WriteDone(); e.code != MediaErrorCode::None) return e;
        // The byte that ends a GIF; nothing may be written after it.
        const uint8_t trailer = 0x3B;
        if (!Put(&trailer, 1)) return IoFailure();
        open = false;
        return {};
    }

    void Drop() {
        // Frames still on the pool own what they touch; they finish unseen.
        inFlight.clear();
        pixelsInFlight = 0;
        held.clear();
        pending.reset();
        std::vector<uint8_t>().swap(drawn);
        shared.reset();
        open = false;
        out.Abort();
    }
};

GifWriter::GifWriter() : _impl(std::make_unique<Impl>()) {}
// A writer destroyed before it is finished removes its temporary file.
GifWriter::~GifWriter() {
    Abort();
}

MediaError GifWriter::Open(const std::string& path, const GifOptions& options) {
    if (_impl->open) return MakeError(MediaErrorCode::InvalidState, "GIF writer already open");
    if (MediaError e = ValidateGifOptions(options); e.code != MediaErrorCode::None) return e;
    // The options are checked before this, so bad ones leave no file behind. If Begin then fails
    // on the header, Drop deletes the temporary file again.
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
    // A frame refused here leaves the writer open and unchanged, so the caller may go on. A
    // failure while encoding or writing further down drops the whole output.
    if (MediaError e = CheckGifFrame(s.options, s.frames, rgba.size(), delayMs);
        e.code != MediaErrorCode::None)
        return e;
    // Hundredths of a second, rounded on the running total so rounding errors do not add up.
    const int64_t before = (s.totalMs + 5) / 10;
    s.totalMs += delayMs;
    // Three frames of 33 ms bring the total to 33, 66 and 99, which rounds to 3, 7 and 10, so the
    // delays are 3, 4 and 3. Rounding each alone would give 9 in all.
    const int delayCs = static_cast<int>((s.totalMs + 5) / 10 - before);
    ++s.frames;
    MediaError e = s.Add(rgba, delayCs);
    if (e.code != MediaErrorCode::None) s.Drop();
    return e;
}

MediaError GifWriter::Finish(const std::string& renameTo) {
    auto& s = *_impl;
    if (!s.open) return MakeError(MediaErrorCode::InvalidState, "GIF writer is not open");
    if (s.out.inMemory())
        return MakeError(MediaErrorCode::InvalidState, "GIF writer writes to memory");
    if (s.frames == 0) {
        s.Drop();
        return MakeError(MediaErrorCode::InvalidArgument, "GIF has no frames");
    }
    MediaError e = s.Complete();
    // Complete has to come first, as it writes the remaining frames and the trailer; the commit
    // then moves the temporary file to its final name.
    if (e.code == MediaErrorCode::None) e = s.out.Commit(renameTo);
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
    MediaError e = s.Complete();
    if (e.code != MediaErrorCode::None) {
        s.Drop();
        return e;
    }
    // Moves the buffer out; Complete has already closed the writer, so it can be opened again.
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
    // On an error the writer's destructor discards what was encoded so far. An empty list passes
    // the loop and is refused by FinishToMemory.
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
    // This flag and the next two members are used only on the calling side. The worker shares
    // `queued`, which is atomic, and `failure`, which the mutex guards.
    bool started = false;
    bool finished = false;
    size_t frames = 0;
    std::atomic<int64_t> queued{0};  // frames handed to the worker (read there)
    int64_t encoded = 0;             // frames the worker has written (worker only)
    std::string progressTask;        // the terminal progress entry of this file
    std::mutex mutex;
    MediaError failure;  // first worker error
};

GifEncoder::GifEncoder() : _state(std::make_shared<State>()) {}

GifEncoder::~GifEncoder() {
    if (_state->started && !_state->finished) Cancel();
    // The queued jobs hold a plain pointer to the state, so the worker has to be closed before the
    // state is released.
    if (_state->worker) _state->worker->Close();
}

MediaError GifEncoder::Start(const std::string& path, const GifOptions& options) {
    auto& s = *_state;
    if (s.started) return MakeError(MediaErrorCode::InvalidState, "GIF encoder already started");
    // Opened on the caller's thread before the worker exists, so bad options or an unusable path
    // are reported directly. After such a failure Start may be called again.
    if (MediaError e = s.writer.Open(path, options); e.code != MediaErrorCode::None) return e;
    s.options = options;
    s.path = path;
    s.started = true;
    s.progressTask = "encoding " + std::filesystem::path(path).filename().string();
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
    // Stored before the push, so the total on the progress line already includes this frame.
    // Relaxed order is enough, because no other data depends on the number.
    s.queued.store(static_cast<int64_t>(s.frames), std::memory_order_relaxed);
    State* st = _state.get();
    // The pixels are copied into the job, so the caller may reuse its buffer as soon as this
    // returns.
    s.worker->Push([st, pixels = std::vector<uint8_t>(rgba.begin(), rgba.end()), delayMs] {
        {
            // After the first failure the remaining frames are skipped. The caller does not see
            // the error here but through the completion given to Finish. The lock is released
            // before encoding.
            std::lock_guard lock(st->mutex);
            if (st->failure.code != MediaErrorCode::None) return;
        }
        MediaError e = st->writer.AddFrame(pixels, delayMs);
        if (e.code != MediaErrorCode::None) {
            std::lock_guard lock(st->mutex);
            st->failure = e;
        }
        // Frames encoded of those recorded so far, on the terminal's progress line.
        log::ReportProgress(st->progressTask, ++st->encoded,
                            st->queued.load(std::memory_order_relaxed),
                            log::Progress::Unit::Frames);
    });
    return {};
}

MediaError GifEncoder::Finish(Completion completion, const std::string& renameTo) {
    auto& s = *_state;
    if (!s.started || s.finished)
        return MakeError(MediaErrorCode::InvalidState, "GIF encoder is not recording");
    s.finished = true;
    // The worker's last job reads this path for the outcome, so it must be changed before that job
    // is pushed.
    if (!renameTo.empty()) s.path = renameTo;
    State* st = _state.get();
    // Whoever waits for the file waits on the virtual clock: it holds from here until the
    // completion ran on the main thread (or the worker dropped the job on Cancel).
    s.worker->PushLast([st, renameTo, completion = std::move(completion),
                        hold = PendingWork::Begin()]() mutable {
        MediaError e;
        {
            std::lock_guard lock(st->mutex);
            e = st->failure;
        }
        // A recorded failure wins: the file is then not finished, and Abort removes what is left
        // of it.
        if (e.code == MediaErrorCode::None)
            e = st->writer.Finish(renameTo);
        else
            st->writer.Abort();
        log::EndProgress(st->progressTask);
        // The completion leaves this thread with the outcome: whatever it holds is released
        // on the main thread, after it ran.
        PostOutcome(std::exchange(completion, nullptr), e, st->path, std::exchange(hold, nullptr));
    });
    return {};
}

void GifEncoder::Cancel() {
    auto& s = *_state;
    if (!s.started) return;
    // The jobs use the writer, so the worker is stopped before Abort touches it from this thread.
    if (s.worker) s.worker->Stop();
    s.writer.Abort();
    log::EndProgress(s.progressTask);
    s.finished = true;
}

bool GifEncoder::started() const {
    return _state->started;
}
// Becomes true as soon as Finish accepts the call or a started encoder is cancelled; the file may
// still be in progress then.
bool GifEncoder::finished() const {
    return _state->finished;
}
// Counts the frames accepted by AddFrame, including those still waiting for the worker.
size_t GifEncoder::frameCount() const {
    return _state->frames;
}
// The intended destination, or the new name once Finish was given one. The file appears there only
// after the commit.
const std::string& GifEncoder::path() const {
    return _state->path;
}

}  // namespace velk::media
