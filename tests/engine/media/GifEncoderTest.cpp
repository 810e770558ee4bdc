/*
 * Encodes synthetic RGBA frames to GIF, decodes the result and compares what a viewer would show
 * with the source pixels. Frame, Square and Shaded draw the input, the one-argument DecodeGif
 * gathers the composited frames, and ExpectShows or Near judges them. Tests that go through
 * EncodeGif or GifWriter get their result directly, whereas GifEncoder delivers its outcome to a
 * callback, so those tests must drive the fixture's loop with RunUntil after Finish. The decoder
 * is also tested by itself, on cut files and on hand-made ones that declare sizes beyond given
 * limits.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "velk/log/Log.h"
#include "velk/media/GifDecoder.h"
#include "velk/media/GifEncoder.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

using namespace velk::media;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

// A frame of w × h: left half `a`, right half `b`, alpha 255, except a clear 4 × 4 corner.
std::vector<uint8_t> Frame(uint32_t w, uint32_t h, Rgb a, Rgb b, bool clearCorner = false) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The split rounds down: at width 33 columns 0 to 15 show `a` and 16 to 32 show `b`.
            const Rgb& c = x < w / 2 ? a : b;
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
            // The clear corner loses its alpha but keeps colour `a`, which is what it has to show
            // when the encoder is told to ignore alpha.
            p[3] = (clearCorner && x < 4 && y < 4) ? 0 : 255;
        }
    return px;
}

// What a viewer shows: each frame composited onto the canvas by the media decoder.
struct DecodedFrame {
    int delayCs = 0;
    std::vector<uint8_t> rgba;
    // Width of the whole canvas, not of the frame's own rectangle, because rgba holds the
    // composited picture.
    int w = 0;
    // The row length comes from w. The unnamed third argument is ignored, so callers may pass the
    // width or 0. A pixel index past the end of the buffer throws through at().
    Rgb At(int x, int y, int) const {
        const uint8_t* p = &rgba.at((size_t(y) * w + x) * 4);
        return {p[0], p[1], p[2]};
    }
    bool Clear(int x, int y, int) const { return rgba.at((size_t(y) * w + x) * 4 + 3) == 0; }
};
// Holds each frame twice: `frames` as composited canvases for comparing colours, `raw` as the
// decoder returned them, for tests that look at the rectangle a frame redraws.
struct Decoded {
    int width = 0, height = 0;
    bool hasLoopBlock = false;
    // -1 stands for a file without a loop block, which plays once; 0 is the GIF convention for
    // looping forever.
    int loopCount = -1;
    bool globalMap = false;
    std::vector<DecodedFrame> frames;
    std::vector<DecodedGifFrame> raw;
};

// Turns any decoding error into nullopt, which is enough where the file must be valid. Tests that
// check the error code or its message call the media decoder itself.
std::optional<Decoded> DecodeGif(const std::vector<uint8_t>& bytes) {
    auto r = velk::media::DecodeGif(bytes);
    if (!r.ok()) return std::nullopt;
    Decoded d;
    d.width = int(r->width);
    d.height = int(r->height);
    d.hasLoopBlock = r->loopCount >= 0;
    d.loopCount = r->loopCount;
    d.globalMap = r->globalColorMap;
    // Copies the pixels before r->frames is moved into raw below; in the other order there would
    // be nothing left to copy.
    for (auto& f : r->frames) d.frames.push_back({f.delayCs, f.rgba, d.width});
    d.raw = std::move(r->frames);
    return d;
}

// Compares channel by channel, with the tolerance included: against a wanted red of 230, a value
// of 242 passes at the default 12 and 243 does not. The slack is for colours lost to the palette.
bool Near(Rgb got, Rgb want, int tol = 12) {
    return std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
           std::abs(got.b - want.b) <= tol;
}

// A file that cannot be opened gives an empty vector, so it shows up in the callers as a failed
// decode or a mismatch.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The encoder's worker reports through the dispatcher and holds the virtual clock until its
// completion ran, so the frame that waits for it sees it: two frames are plenty.
class GifEncoderTest : public velk::testing::EngineFixture {
protected:
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done) {
        return velk::testing::RunUntil(loop(), done, 2);
    }
};

// Any two of these differ by far more than Near's default tolerance in at least one channel, so
// swapped halves or frames cannot pass for each other.
const Rgb kRed{230, 20, 30}, kBlue{20, 40, 220}, kGreen{30, 200, 60}, kGrey{128, 128, 128};

}  // namespace

TEST(GifEncoder, RoundTripKeepsFramesDelaysColoursAndTransparency) {
    struct Case {
        const char* name;
        GifPalette palette;
        bool transparent;
    };
    for (const Case& c :
         {Case{"per-frame", GifPalette::PerFrame, false}, Case{"shared", GifPalette::Shared, false},
          Case{"per-frame transparent", GifPalette::PerFrame, true},
          Case{"shared transparent", GifPalette::Shared, true}}) {
        SCOPED_TRACE(c.name);
        GifOptions o;
        o.width = 33;
        o.height = 20;
        o.palette = c.palette;
        o.transparent = c.transparent;
        // The delays are whole hundredths of a second, the unit GIF stores: 100, 50 and 70 ms
        // become 10, 5 and 7 with no rounding involved.
        std::vector<GifFrame> frames = {{Frame(33, 20, kRed, kBlue, true), 100},
                                        {Frame(33, 20, kGreen, kGrey, true), 50},
                                        {Frame(33, 20, kBlue, kRed, true), 70}};
        auto bytes = EncodeGif(o, frames);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        auto d = DecodeGif(bytes.value());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, 33);
        EXPECT_EQ(d->height, 20);
        EXPECT_TRUE(d->hasLoopBlock);
        EXPECT_EQ(d->loopCount, 0);
        // The shared palette is stored as the file's global colour map; with a palette for each
        // frame there must be none.
        EXPECT_EQ(d->globalMap, c.palette == GifPalette::Shared);
        ASSERT_EQ(d->frames.size(), 3u);
        const int delays[] = {10, 5, 7};
        const Rgb left[] = {kRed, kGreen, kBlue}, right[] = {kBlue, kGrey, kRed};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const DecodedFrame& f = d->frames[i];
            EXPECT_EQ(f.delayCs, delays[i]);
            EXPECT_TRUE(Near(f.At(10, 10, 33), left[i]));
            EXPECT_TRUE(Near(f.At(30, 15, 33), right[i]));
            if (c.transparent) {
                EXPECT_TRUE(f.Clear(1, 1, 33));
                EXPECT_FALSE(f.Clear(10, 10, 33));
            } else {
                EXPECT_FALSE(f.Clear(1, 1, 33));
                EXPECT_TRUE(Near(f.At(1, 1, 33), left[i]));  // alpha ignored without transparency
            }
        }
    }
}

TEST(GifEncoder, KeyColourBecomesTransparent) {
    GifOptions o;
    o.width = 16;
    o.height = 8;
    o.transparent = true;
    o.useKeyColor = true;
    o.keyColor = {211, 214, 222};
    o.keyTolerance = 2;
    // The left colour is one level off the key in red and in green, within the tolerance of 2. The
    // source alpha is 255 throughout, so a transparent pixel can come from the key alone.
    std::vector<GifFrame> frames = {{Frame(16, 8, Rgb{212, 213, 222}, kRed), 100}};
    auto bytes = EncodeGif(o, frames);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    auto d = DecodeGif(bytes.value());
    ASSERT_TRUE(d && d->frames.size() == 1);
    EXPECT_TRUE(d->frames[0].Clear(2, 2, 16));
    EXPECT_FALSE(d->frames[0].Clear(12, 2, 16));
    EXPECT_TRUE(Near(d->frames[0].At(12, 2, 16), kRed));
}

TEST(GifEncoder, LoopCountAndDelayRoundingCarryOver) {
    GifOptions o;
    o.width = 4;
    o.height = 4;
    // -1 asks for a single play, written by leaving the loop block out.
    o.loopCount = -1;
    std::vector<GifFrame> frames(15, GifFrame{Frame(4, 4, kRed, kRed), 67});  // 15 fps
    auto once = EncodeGif(o, frames);
    ASSERT_TRUE(once.ok());
    auto d = DecodeGif(once.value());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->hasLoopBlock);
    int total = 0;
    for (auto& f : d->frames) {
        // Rounding the running time gives such a mix: the first frames end at 6.7, 13.4 and 20.1
        // hundredths, which round to 7, 13 and 20, so the delays are 7, 6 and 7.
        EXPECT_TRUE(f.delayCs == 6 || f.delayCs == 7) << f.delayCs;
        total += f.delayCs;
    }
    EXPECT_EQ(total, 101);  // 15 × 67 ms = 1.005 s; per-frame rounding alone would give 105

    o.loopCount = 3;
    auto thrice = EncodeGif(o, frames);
    ASSERT_TRUE(thrice.ok());
    d = DecodeGif(thrice.value());
    ASSERT_TRUE(d && d->hasLoopBlock);
    EXPECT_EQ(d->loopCount, 3);
}

TEST(GifEncoder, BadArgumentsAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing. Each one changes a
        // single field of otherwise valid 8 x 8 options, so the refusal can be traced to that
        // field.
        void (*change)(GifOptions&);
    };
    // The height of 70000 is beyond the 16 bits a GIF has for it (at most 65535).
    const Case cases[] = {
        {"zero width", [](GifOptions& o) { o.width = 0; }},
        {"too tall", [](GifOptions& o) { o.height = 70000; }},
        {"quality 0", [](GifOptions& o) { o.quality = 0; }},
        {"speed 11", [](GifOptions& o) { o.speed = 11; }},
        {"dithering 2", [](GifOptions& o) { o.dithering = 2.0f; }},
        {"loop -2", [](GifOptions& o) { o.loopCount = -2; }},
        {"key colour without transparency", [](GifOptions& o) { o.useKeyColor = true; }},
        {"no frames allowed", [](GifOptions& o) { o.maxFrames = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifOptions o;
        o.width = 8;
        o.height = 8;
        c.change(o);
        EXPECT_EQ(ValidateGifOptions(o).code, MediaErrorCode::InvalidArgument);
        GifWriter w;
        EXPECT_EQ(w.OpenMemory(o).code, MediaErrorCode::InvalidArgument);
    }

    GifOptions o;
    o.width = 8;
    o.height = 8;
    o.maxFrames = 1;
    GifWriter w;
    // The calls have an order: no frame before a successful open, and no second open while one is
    // active. Both are reported as InvalidState and not as a bad argument.
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code, MediaErrorCode::InvalidState);
    ASSERT_EQ(w.OpenMemory(o).code, MediaErrorCode::None);
    EXPECT_EQ(w.OpenMemory(o).code, MediaErrorCode::InvalidState);
    // One row short: 8 x 7 x 4 = 224 bytes where the canvas needs 256. Neither this refusal nor
    // the zero delay below may use up the limit of one frame, since the valid frame after them has
    // to be accepted.
    EXPECT_EQ(w.AddFrame(Frame(8, 7, kRed, kRed), 100).code, MediaErrorCode::InvalidArgument);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 0).code, MediaErrorCode::InvalidArgument);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code, MediaErrorCode::None);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code,
              MediaErrorCode::InvalidArgument);  // limit
    EXPECT_EQ(w.frameCount(), 1u);

    GifWriter empty;
    ASSERT_EQ(empty.OpenMemory(o).code, MediaErrorCode::None);
    // A GIF without frames is an error at the end and not an empty file.
    EXPECT_EQ(empty.FinishToMemory().code(), MediaErrorCode::InvalidArgument);
}

TEST(GifEncoder, FilesAppearOnlyWhenCompleteAndNeverInAMissingFolder) {
    const velk::testing::TempDir tmp("velk-gif-file");
    const fs::path& dir = tmp.path();
    GifOptions o;
    o.width = 8;
    o.height = 8;

    GifWriter missing;
    // The missing folder is reported on opening, before any frame has been encoded; the
    // asynchronous encoder below answers just as early, from Start.
    EXPECT_EQ(missing.Open((dir / "no-such-folder" / "a.gif").string(), o).code,
              MediaErrorCode::FolderMissing);
    GifEncoder missingAsync;
    EXPECT_EQ(missingAsync.Start((dir / "no-such-folder" / "a.gif").string(), o).code,
              MediaErrorCode::FolderMissing);
    // A refused Start must not leave the encoder looking busy.
    EXPECT_FALSE(missingAsync.started());

    const fs::path path = dir / "a.gif";
    {
        GifWriter w;
        ASSERT_EQ(w.Open(path.string(), o).code, MediaErrorCode::None);
        ASSERT_EQ(w.AddFrame(Frame(8, 8, kRed, kBlue), 100).code, MediaErrorCode::None);
        // The final name stays free until Finish, so nobody can pick up a half-written GIF under
        // it.
        EXPECT_FALSE(fs::exists(path));
        // Dropped unfinished: neither the file nor its temporary remains.
    }
    EXPECT_TRUE(fs::is_empty(dir));

    GifWriter w;
    ASSERT_EQ(w.Open(path.string(), o).code, MediaErrorCode::None);
    ASSERT_EQ(w.AddFrame(Frame(8, 8, kRed, kBlue), 100).code, MediaErrorCode::None);
    ASSERT_EQ(w.Finish().code, MediaErrorCode::None);
    auto d = DecodeGif(ReadAll(path));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames.size(), 1u);
    // Exactly one entry in the folder: the finished GIF, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(GifEncoderTest, WorkerEncodesAndReportsOnTheMainThread) {
    // The terminal's progress line: frames encoded of those recorded, gone when the file is.
    struct ProgressSink : velk::log::Sink {
        // Guards `seen`, because progress may be reported from a thread other than the test's.
        std::mutex mutex;
        std::vector<std::vector<velk::log::Progress>> seen;
        void Write(const velk::log::Line&) override {}
        // Receives the full list of running tasks at each report, so an empty list means that none
        // is left.
        void OnProgress(const std::vector<velk::log::Progress>& running) override {
            std::lock_guard lock(mutex);
            seen.push_back(running);
        }
    };
    auto progress = std::make_shared<ProgressSink>();
    const int sinkId = velk::log::AddSink(progress);
    const velk::testing::TempDir tmp("velk-gif-async");
    const fs::path& dir = tmp.path();
    // The order matters to the checks after the loop: the shared palette comes last, so the final
    // progress reports belong to shared.gif.
    for (GifPalette palette : {GifPalette::PerFrame, GifPalette::Shared}) {
        const fs::path path = dir / (palette == GifPalette::Shared ? "shared.gif" : "own.gif");
        GifOptions o;
        o.width = 48;
        o.height = 32;
        o.palette = palette;
        GifEncoder enc;
        ASSERT_EQ(enc.Start(path.string(), o).code, MediaErrorCode::None);
        EXPECT_EQ(enc.Start(path.string(), o).code, MediaErrorCode::InvalidState);
        // Odd frames are red on the left and even ones green, which is why frame 1 is checked for
        // red and frame 2 for green; a lost or reordered frame would swap them.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(enc.AddFrame(Frame(48, 32, i % 2 ? kRed : kGreen, kBlue), 66).code,
                      MediaErrorCode::None);
        EXPECT_EQ(enc.frameCount(), 12u);
        std::optional<Result<std::string>> outcome;
        const auto mainThread = std::this_thread::get_id();
        std::thread::id ranOn;
        // A return of None means that the request was accepted, not that the file is written. The
        // callback holds references to `outcome` and `ranOn`, so the test has to wait for it
        // before they go out of scope.
        ASSERT_EQ(enc.Finish([&](Result<std::string> r) {
                         ranOn = std::this_thread::get_id();
                         outcome.emplace(std::move(r));
                     })
                      .code,
                  MediaErrorCode::None);
        // Recording ends with Finish, even if the encoding is still under way.
        EXPECT_EQ(enc.AddFrame(Frame(48, 32, kRed, kBlue), 66).code, MediaErrorCode::InvalidState);
        ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(ranOn, mainThread);
        ASSERT_TRUE(outcome->ok()) << outcome->error().message;
        EXPECT_EQ(outcome->value(), path.string());
        auto d = DecodeGif(ReadAll(path));
        ASSERT_TRUE(d);
        ASSERT_EQ(d->frames.size(), 12u);
        EXPECT_TRUE(Near(d->frames[1].At(5, 5, 48), kRed));
        EXPECT_TRUE(Near(d->frames[2].At(5, 5, 48), kGreen));
    }
    // The sink is taken out before `seen` is read without its lock.
    velk::log::RemoveSink(sinkId);
    // Also protects the index below, as size() - 2 would wrap around with fewer than two reports.
    ASSERT_GE(progress->seen.size(), 2u);
    // The last report is the empty list sent once the task has gone, so the one before it carries
    // the final count, 12 of 12.
    const auto& last = progress->seen[progress->seen.size() - 2];
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].task, "encoding shared.gif");
    EXPECT_EQ(last[0].done, 12);
    EXPECT_EQ(last[0].total, 12);
    EXPECT_EQ(last[0].unit, velk::log::Progress::Unit::Frames);
    EXPECT_TRUE(progress->seen.back().empty());
    // Encoding goes to the target name plus ".part", which must be gone after success.
    EXPECT_FALSE(fs::exists(dir / "own.gif.part"));
}

TEST_F(GifEncoderTest, CancelAndEmptyAnimationsLeaveNoFile) {
    const velk::testing::TempDir tmp("velk-gif-cancel");
    const fs::path& dir = tmp.path();
    GifOptions o;
    o.width = 16;
    o.height = 16;
    bool called = false;
    {
        GifEncoder enc;
        ASSERT_EQ(enc.Start((dir / "c.gif").string(), o).code, MediaErrorCode::None);
        for (int i = 0; i < 5; ++i) enc.AddFrame(Frame(16, 16, kRed, kBlue), 100);
        enc.Cancel();
        // After Cancel there is nothing to finish: the call is refused and its callback must never
        // run.
        EXPECT_EQ(enc.Finish([&](Result<std::string>) { called = true; }).code,
                  MediaErrorCode::InvalidState);
    }
    {
        GifEncoder dropped;  // destroyed while recording
        ASSERT_EQ(dropped.Start((dir / "d.gif").string(), o).code, MediaErrorCode::None);
        dropped.AddFrame(Frame(16, 16, kRed, kBlue), 100);
    }
    // Gives a completion that was queued by mistake the chance to run, so that the check of
    // `called` below means something.
    loop().Step();
    EXPECT_FALSE(called);
    EXPECT_TRUE(fs::is_empty(dir));

    GifEncoder empty;
    ASSERT_EQ(empty.Start((dir / "e.gif").string(), o).code, MediaErrorCode::None);
    std::optional<Result<std::string>> outcome;
    // Unlike GifWriter, which returns the error from its finishing call, the encoder accepts the
    // empty animation here and reports InvalidArgument through the callback.
    ASSERT_EQ(empty.Finish([&](Result<std::string> r) { outcome.emplace(std::move(r)); }).code,
              MediaErrorCode::None);
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->code(), MediaErrorCode::InvalidArgument);
    EXPECT_TRUE(fs::is_empty(dir));
}

namespace {

// A `side` × `side` square of `c` at (x, y) on `bg` (alpha 0 when `bg` is null).
std::vector<uint8_t> Square(uint32_t w, uint32_t h, int x0, int y0, int side, Rgb c,
                            const Rgb* bg) {
    // Starts zeroed, so pixels skipped for want of a background stay fully transparent.
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Compared as signed numbers because the corner may be negative. Square(w, h, -20,
            // -20, 1, ...) draws nothing this way and is used below as an empty opaque frame.
            const bool in =
                int(x) >= x0 && int(x) < x0 + side && int(y) >= y0 && int(y) < y0 + side;
            if (!in && !bg) continue;
            const Rgb& v = in ? c : *bg;
            p[0] = uint8_t(v.r), p[1] = uint8_t(v.g), p[2] = uint8_t(v.b), p[3] = 255;
        }
    return px;
}

// Every decoded frame shows its source: alpha exactly, colours within `tol`.
void ExpectShows(const Decoded& d, const std::vector<GifFrame>& frames, int tol = 12) {
    // A failed ASSERT leaves this helper but not the calling test, which carries on after it.
    ASSERT_EQ(d.frames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        const auto& want = frames[f].rgba;
        const auto& got = d.frames[f].rgba;
        int bad = 0;
        for (size_t i = 0; i < want.size(); i += 4) {
            // A source alpha below 128 counts as clear, while decoded pixels are clear only at
            // exactly 0. Where both are clear the colours are not compared, since nobody sees
            // them.
            const bool wantClear = want[i + 3] < 128, gotClear = got[i + 3] == 0;
            if (wantClear != gotClear ||
                (!wantClear &&
                 !Near({got[i], got[i + 1], got[i + 2]}, {want[i], want[i + 1], want[i + 2]}, tol)))
                ++bad;
        }
        // Bad pixels are counted and reported once for each frame, so a broken frame does not
        // print thousands of failures.
        EXPECT_EQ(bad, 0) << "frame " << f;
    }
}

}  // namespace

// Frames after the first carry only the rectangle that changed; what a viewer composites is
// still every source frame, also when moving figures uncover transparent background, when a
// frame is empty and when a frame repeats the one before.
TEST(GifEncoder, ChangedRectanglesCompositeToEverySourceFrame) {
    const uint32_t w = 64, h = 48;
    const Rgb bg = kGrey;
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        const Rgb* back = transparent ? nullptr : &bg;
        std::vector<GifFrame> frames;
        for (int i = 0; i < 8; ++i)
            frames.push_back({Square(w, h, 4 + i * 5, 6 + i * 2, 10, kRed, back), 66});
        // The repeated frame has no changed rectangle at all, yet it must still be decoded as a
        // frame of its own or the counts would differ.
        frames.push_back(frames.back());                                            // unchanged
        frames.push_back({transparent ? std::vector<uint8_t>(size_t(w) * h * 4, 0)  // empty
                                      : Square(w, h, -20, -20, 1, kRed, back),
                          66});
        frames.push_back({Square(w, h, 40, 30, 12, kBlue, back), 66});
        for (GifPalette palette : {GifPalette::Shared, GifPalette::PerFrame}) {
            GifOptions o;
            o.width = w;
            o.height = h;
            o.transparent = transparent;
            o.palette = palette;
            auto bytes = EncodeGif(o, frames);
            ASSERT_TRUE(bytes.ok()) << bytes.error().message;
            auto d = DecodeGif(bytes.value());
            ASSERT_TRUE(d);
            ExpectShows(*d, frames, 4);
            // A step of the square redraws about its own area, never the whole canvas.
            EXPECT_LT(d->raw[3].width * d->raw[3].height, int(w * h) / 4);
        }
    }
}

// The same frames give the same bytes, whether written on the caller's thread or through the
// encoder's worker, and however the pool's workers happen to finish.
TEST_F(GifEncoderTest, OutputDependsOnlyOnTheFrames) {
    const velk::testing::TempDir tmp("velk-gif-same");
    const fs::path& dir = tmp.path();
    const uint32_t w = 96, h = 64;
    std::vector<GifFrame> frames;
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                // Red and blue depend on the frame number, so every frame differs from the one
                // before over the whole picture and leaves the workers plenty to do. The largest
                // values are 250, 189 and 142, so no channel wraps.
                p[0] = uint8_t(x * 2 + i * 4), p[1] = uint8_t(y * 3), p[2] = uint8_t((x ^ y) + i),
                p[3] = 255;
            }
        frames.push_back({std::move(px), 66});
    }
    GifOptions o;
    o.width = w;
    o.height = h;
    auto first = EncodeGif(o, frames);
    // The second run in the same process would differ if the order in which workers finish leaked
    // into the bytes.
    auto second = EncodeGif(o, frames);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), second.value());

    GifEncoder enc;
    const fs::path path = dir / "same.gif";
    ASSERT_EQ(enc.Start(path.string(), o).code, MediaErrorCode::None);
    // The encoder gets the same pixels, delays and options as EncodeGif did, so its file can be
    // compared byte for byte with the result in memory.
    for (auto& f : frames) ASSERT_EQ(enc.AddFrame(f.rgba, f.delayMs).code, MediaErrorCode::None);
    std::optional<Result<std::string>> outcome;
    ASSERT_EQ(enc.Finish([&](Result<std::string> r) { outcome.emplace(std::move(r)); }).code,
              MediaErrorCode::None);
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(ReadAll(path), first.value());
}

// The shared palette comes from the first frames; frames whose colours it lacks get their own.
TEST(GifEncoder, LaterColoursTheSharedPaletteLacksStayTrue) {
    const uint32_t w = 40, h = 24;
    std::vector<GifFrame> frames;
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                // Reaches at most 39 x 6 + 23 + 19 = 276, which wraps to 20. The ramp shifts by
                // one level with each frame, so new shades keep arriving within both colour
                // groups.
                const uint8_t ramp = uint8_t(x * 6 + y + i);
                // Reds first; from frame 14 on, greens and blues.
                if (i < 14)
                    p[0] = ramp, p[1] = 10, p[2] = 10;
                else
                    p[0] = 10, p[1] = ramp, p[2] = uint8_t(255 - ramp);
                p[3] = 255;
            }
        frames.push_back({std::move(px), 66});
    }
    GifOptions o;
    o.width = w;
    o.height = h;
    auto bytes = EncodeGif(o, frames);
    ASSERT_TRUE(bytes.ok());
    auto d = DecodeGif(bytes.value());
    // The palette option is left alone here, so this also pins the default: a shared palette
    // stored as a global map.
    ASSERT_TRUE(d && d->globalMap);
    ExpectShows(*d, frames, 12);
}

// The decoder takes untrusted bytes: every truncation of a valid file is an error or a shorter
// animation, never a read past the end.
TEST(GifDecoder, TruncatedAndDamagedFilesAreRefusedCleanly) {
    std::vector<GifFrame> frames;
    for (int i = 0; i < 3; ++i) frames.push_back({Square(20, 12, i * 3, 2, 6, kBlue, &kGrey), 66});
    GifOptions o;
    o.width = 20;
    o.height = 12;
    auto bytes = EncodeGif(o, frames);
    ASSERT_TRUE(bytes.ok());
    const auto& all = bytes.value();
    // Covers each prefix from the empty one to one byte short. Some may still decode, as a cut can
    // fall after complete frames, but never to more than the three that were encoded.
    for (size_t n = 0; n < all.size(); ++n) {
        std::vector<uint8_t> cut(all.begin(), all.begin() + long(n));
        auto r = velk::media::DecodeGif(cut);
        if (r.ok()) {
            EXPECT_LE(r->frames.size(), 3u);
        }
    }
    EXPECT_EQ(velk::media::DecodeGif(std::vector<uint8_t>{'P', 'N', 'G'}).code(),
              MediaErrorCode::NotAnImage);
    std::vector<uint8_t> huge = all;
    // The canvas size follows the six-byte signature: width in bytes 6 and 7, height in bytes 8
    // and 9.
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a 65535 × 65535 canvas
    velk::media::GifDecodeLimits small;
    // About one million pixels, against some 4.29 billion for the declared canvas.
    small.maxTotalPixels = 1 << 20;
    EXPECT_EQ(velk::media::DecodeGif(huge, small).code(), MediaErrorCode::ImageTooLarge);
}

namespace {

// A GIF written byte by byte: a canvas with a two-colour global map, then frames of the given
// rectangles, each holding one pixel's worth of compressed data (a frame larger than one pixel
// ends early, which a reader only finds out after taking its memory).
std::vector<uint8_t> HandMadeGif(uint16_t w, uint16_t h,
                                 const std::vector<std::pair<uint16_t, uint16_t>>& frames) {
    // GIF stores 16-bit numbers low byte first: 64 becomes 0x40, 0x00.
    auto le16 = [](std::vector<uint8_t>& b, uint16_t v) {
        b.push_back(uint8_t(v & 0xFF));
        b.push_back(uint8_t(v >> 8));
    };
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    le16(b, w);
    le16(b, h);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (const auto& [fw, fh] : frames) {
        b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // 0.1 s
        b.push_back(0x2C);
        le16(b, 0);
        le16(b, 0);
        le16(b, fw);
        le16(b, fh);
        b.insert(b.end(), {0, 2, 2, 0x44, 0x01, 0});  // clear, index 0, end
    }
    b.push_back(0x3B);
    return b;
}

}  // namespace

// Sizes a file declares are checked before the decoder takes the memory they need.
TEST(GifDecoder, HostileSizesAreRefusedWithTheLimitTheyBreak) {
    GifDecodeLimits small;
    small.maxBytes = 1000;
    small.maxSide = 4096;
    small.maxFrames = 3;
    // 12288 pixels, exactly three canvases of 64 x 64. The first case uses them up and must load,
    // so the limit is inclusive. With a height of 65 the total is 12480 and is refused, although
    // each frame covers a single pixel: what counts is the canvas, since each decoded frame holds
    // a full one.
    small.maxTotalPixels = 3 * 64 * 64;
    const std::vector<std::pair<uint16_t, uint16_t>> tiny = {{1, 1}};
    // A small valid GIF filled up with zeros to 1001 bytes, one more than maxBytes, so its length
    // is the one limit it exceeds.
    std::vector<uint8_t> padded = HandMadeGif(8, 8, tiny);
    padded.resize(1001, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;  // "" for a file within the limits
    } cases[] = {
        {"within the limits", HandMadeGif(64, 64, {{1, 1}, {1, 1}, {1, 1}}), ""},
        {"a canvas wider than the side limit", HandMadeGif(65535, 1, tiny), "a side"},
        {"a canvas of 65535 x 65535", HandMadeGif(65535, 65535, tiny), "a side"},
        {"a frame of 65535 x 65535 on a small canvas", HandMadeGif(8, 8, {{65535, 65535}}),
         "GIF frame 65535x65535"},
        {"more frames than the limit", HandMadeGif(8, 8, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}),
         "more than 3 frames"},
        {"frames whose canvases pass the total", HandMadeGif(64, 65, {{1, 1}, {1, 1}, {1, 1}}),
         "pixels in all frames"},
        {"more bytes than the limit", padded, "bytes is over the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With two arguments this is the media decoder itself and not the wrapper above, so the
        // error is available.
        auto r = DecodeGif(c.bytes, small);
        if (!*c.says) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r->frames.size(), 3u);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.code(), MediaErrorCode::ImageTooLarge) << r.error().message;
        // The failing cases share one error code, so the message is what shows that the intended
        // limit was hit and not another one.
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
    }
}

namespace {

// A lit ball over a vertical gradient: thousands of colours in smooth runs, as renders look.
// `shift` moves the ball right; `noise` adds a level or two of per-frame grain everywhere.
std::vector<uint8_t> Shaded(uint32_t w, uint32_t h, int shift, int noise = 0) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The background runs from (90, 140, 200) at the top towards (210, 80, 200) at the
            // bottom.
            float r = 90 + 120.0f * float(y) / float(h), g = 140 - 60.0f * float(y) / float(h),
                  b = 200;
            // Offsets from the centre in units of the radius. The centre lies at 0.4 w + shift and
            // half the height, and the radii are 0.3 w and 0.3 h, so on a canvas that is not
            // square the ball is an ellipse.
            const float dx = (float(x) - float(w) * 0.4f - float(shift)) / (float(w) * 0.3f),
                        dy = (float(y) - float(h) * 0.5f) / (float(h) * 0.3f);
            if (dx * dx + dy * dy < 1) {
                // Height of a unit sphere above this point, used as the z part of its normal. The
                // test for less than 1 keeps the root's argument positive.
                const float nz = std::sqrt(1 - dx * dx - dy * dy);
                // Lit from the upper left and the front, with 0.3 left in the shade. The direction
                // (-0.5, -0.5, 0.7) is about one unit long, so the light stays just below 1 and
                // the red below 230.
                const float light =
                    0.3f + 0.7f * std::max(0.0f, -0.5f * dx - 0.5f * dy + 0.7f * nz);
                r = 230 * light, g = 170 * light, b = 120 * light;
            }
            // Gives -1, 0 or 1. Consecutive `noise` values change the sum by 5, which is not a
            // multiple of 3, so the grain of each pixel differs from one frame to the next. Zero
            // switches it off.
            const int grain = noise ? int((x * 7 + y * 13 + uint32_t(noise) * 5) % 3) - 1 : 0;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(std::clamp(int(r) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(g) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(b) + grain, 0, 255));
            p[3] = 255;
        }
    return px;
}

// Signal-to-noise ratio in decibels over the three colour channels; alpha is left out. A mean
// squared error of 1 gives 48.1 dB, and the floor of 47.2 used below allows about 1.24. Identical
// pictures would divide by zero and get 99 instead. `got` must be at least as long as `want`.
double Psnr(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
    double se = 0;
    for (size_t i = 0; i < want.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(want[i + c]) - double(got[i + c]);
            se += d * d;
        }
    const double mse = se / double(want.size() / 4 * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

}  // namespace

// Pictures of no more colours than a palette holds come back exactly, with a shared palette
// and with one palette per frame, transparent pixels or not.
TEST(GifEncoder, FewColoursAreKeptExactly) {
    const uint32_t w = 40, h = 30;
    // 255 is the most that fits beside a transparent entry in a palette of 256.
    for (int colours : {7, 200, 255}) {
        for (bool transparent : {false, true}) {
            std::vector<uint8_t> px(size_t(w) * h * 4);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                // Close colours, several to a cell of the reducer's coarse histogram, spread
                // over the picture.
                const uint32_t k = uint32_t(i * 7919 % size_t(colours));
                // The three channels encode k as its remainder by 8, the next digit by 5 and the
                // rest by 40, so different k give different colours: 199 gives (74, 112, 170). The
                // factor 7919 shares no divisor with 7, 200 or 255, so the 1200 pixels run through
                // all values of k.
                px[i * 4 + 0] = uint8_t(60 + k % 8 * 2);
                px[i * 4 + 1] = uint8_t(100 + k / 8 % 5 * 3);
                px[i * 4 + 2] = uint8_t(150 + k / 40 * 5);
                px[i * 4 + 3] = transparent && i % 11 == 0 ? 0 : 255;
            }
            for (GifPalette palette : {GifPalette::Shared, GifPalette::PerFrame}) {
                SCOPED_TRACE(std::to_string(colours) + (transparent ? " clear" : " opaque") +
                             (palette == GifPalette::Shared ? " shared" : " own"));
                GifOptions o;
                o.width = w;
                o.height = h;
                o.transparent = transparent;
                o.palette = palette;
                const std::vector<GifFrame> frames{{px, 100}};
                auto bytes = EncodeGif(o, frames);
                ASSERT_TRUE(bytes.ok());
                auto d = DecodeGif(bytes.value());
                ASSERT_TRUE(d);
                // Tolerance 0: with room for each colour in the palette there is no excuse for
                // even one level of difference.
                ExpectShows(*d, frames, 0);
            }
        }
    }
}

// A shaded picture keeps a PSNR floor, whichever palette mode reduces it.
TEST(GifEncoder, ShadedPictureKeepsItsPsnr) {
    const uint32_t w = 128, h = 128;
    // A single frame, so the figure measures the palette alone and not what is carried over
    // between frames.
    const std::vector<GifFrame> frames{{Shaded(w, h, 0), 100}};
    for (GifPalette palette : {GifPalette::Shared, GifPalette::PerFrame}) {
        GifOptions o;
        o.width = w;
        o.height = h;
        o.palette = palette;
        auto bytes = EncodeGif(o, frames);
        ASSERT_TRUE(bytes.ok());
        auto d = DecodeGif(bytes.value());
        ASSERT_TRUE(d);
        // 47.5 dB as refined; an unrefined palette gives 46.9.
        EXPECT_GT(Psnr(frames[0].rgba, d->frames[0].rgba), 47.2);
    }
}

// What stays still stays still on screen: pixels whose source does not change show the same
// colour in every frame while a ball moves beside them, and at the recorder's quality a level
// of grain that changes from frame to frame is left transparent instead of redrawn.
TEST(GifEncoder, StillAreasDoNotShimmer) {
    const uint32_t w = 96, h = 64;
    for (int quality : {100, 30}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        std::vector<GifFrame> frames;
        // Grain is added only at quality 30, and its number starts at 1 because 0 would leave the
        // first frame without any. The last shift is 10, which puts the ball's right edge at 38.4
        // + 10 + 28.8 = 77.2.
        for (int i = 0; i < 6; ++i)
            frames.push_back({Shaded(w, h, i * 2, quality < 100 ? i + 1 : 0), 66});
        GifOptions o;
        o.width = w;
        o.height = h;
        o.quality = quality;
        auto bytes = EncodeGif(o, frames);
        ASSERT_TRUE(bytes.ok());
        auto d = DecodeGif(bytes.value());
        ASSERT_TRUE(d);
        ASSERT_EQ(d->frames.size(), frames.size());
        // The ball never reaches past x = 78; the columns right of it never change.
        int changed = 0;
        // Compares each decoded frame with the one before it and not with the source: a constant
        // palette error is accepted here, a change of even one level is not.
        for (size_t f = 1; f < frames.size(); ++f)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 80; x < w; ++x) {
                    const Rgb a = d->frames[f].At(int(x), int(y), 0);
                    const Rgb b = d->frames[f - 1].At(int(x), int(y), 0);
                    changed += a.r != b.r || a.g != b.g || a.b != b.b;
                }
        EXPECT_EQ(changed, 0);
        // With the grain left alone, every frame after the first draws only around the ball.
        for (size_t f = 1; f < frames.size(); ++f) EXPECT_LE(d->raw[f].left + d->raw[f].width, 80);
        // Twice the usual tolerance, since the lower quality may keep old pixels in place of
        // slightly different new ones.
        ExpectShows(*d, frames, 24);
    }
}
