#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "velk/frame/Dispatcher.h"
#include "velk/media/GifEncoder.h"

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
            const Rgb& c = x < w / 2 ? a : b;
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
            p[3] = (clearCorner && x < 4 && y < 4) ? 0 : 255;
        }
    return px;
}

// What a reader sees in a GIF, read back with giflib's own decoder.
struct DecodedFrame {
    int delayCs = 0;
    int transparentIndex = -1;
    int disposal = 0;
    std::vector<int> index;            // per pixel
    std::vector<GifColorType> colors;  // colour map in use
    Rgb At(int x, int y, int w) const {
        const GifColorType& c = colors.at(size_t(index.at(size_t(y) * w + x)));
        return {c.Red, c.Green, c.Blue};
    }
    bool Clear(int x, int y, int w) const {
        return index.at(size_t(y) * w + x) == transparentIndex;
    }
};
struct Decoded {
    int width = 0, height = 0;
    bool hasLoopBlock = false;
    int loopCount = -1;
    bool globalMap = false;
    std::vector<DecodedFrame> frames;
};

struct MemReader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};
int ReadMem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    size_t take = std::min(size_t(n), r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, take);
    r->at += take;
    return int(take);
}

std::optional<Decoded> DecodeGif(const std::vector<uint8_t>& bytes) {
    MemReader reader{&bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
    if (!gif) return std::nullopt;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        return std::nullopt;
    }
    Decoded d;
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    d.globalMap = gif->SColorMap != nullptr;
    // The reader attaches blocks that precede the first image to that image.
    auto findLoop = [&](const ExtensionBlock* blocks, int count) {
        for (int i = 0; i + 1 < count; ++i) {
            const ExtensionBlock& b = blocks[i];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& sub = blocks[i + 1];
                d.hasLoopBlock = true;
                if (sub.ByteCount == 3) d.loopCount = sub.Bytes[1] | (sub.Bytes[2] << 8);
            }
        }
    };
    findLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    if (gif->ImageCount > 0)
        findLoop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        DecodedFrame f;
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.delayCs = gcb.DelayTime;
            f.transparentIndex = gcb.TransparentColor;
            f.disposal = gcb.DisposalMode;
        }
        const ColorMapObject* map =
            img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        if (map) f.colors.assign(map->Colors, map->Colors + map->ColorCount);
        const size_t n = size_t(img.ImageDesc.Width) * img.ImageDesc.Height;
        f.index.assign(img.RasterBits, img.RasterBits + n);
        d.frames.push_back(std::move(f));
    }
    DGifCloseFile(gif, &err);
    return d;
}

bool Near(Rgb got, Rgb want, int tol = 12) {
    return std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
           std::abs(got.b - want.b) <= tol;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

fs::path FreshDir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("velk-gif-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs queued main-thread work until `done` holds (the worker reports through the dispatcher).
template <class Pred>
bool DrainUntil(Pred done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        velk::Dispatcher::Drain();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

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
                // Transparent frames clear the previous one, or it would show through.
                EXPECT_EQ(f.disposal, DISPOSE_BACKGROUND);
            } else {
                EXPECT_EQ(f.transparentIndex, NO_TRANSPARENT_COLOR);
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
    o.loopCount = -1;
    std::vector<GifFrame> frames(15, GifFrame{Frame(4, 4, kRed, kRed), 67});  // 15 fps
    auto once = EncodeGif(o, frames);
    ASSERT_TRUE(once.ok());
    auto d = DecodeGif(once.value());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->hasLoopBlock);
    int total = 0;
    for (auto& f : d->frames) {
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
        void (*change)(GifOptions&);
    };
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
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code, MediaErrorCode::InvalidState);
    ASSERT_EQ(w.OpenMemory(o).code, MediaErrorCode::None);
    EXPECT_EQ(w.OpenMemory(o).code, MediaErrorCode::InvalidState);
    EXPECT_EQ(w.AddFrame(Frame(8, 7, kRed, kRed), 100).code, MediaErrorCode::InvalidArgument);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 0).code, MediaErrorCode::InvalidArgument);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code, MediaErrorCode::None);
    EXPECT_EQ(w.AddFrame(Frame(8, 8, kRed, kRed), 100).code,
              MediaErrorCode::InvalidArgument);  // limit
    EXPECT_EQ(w.frameCount(), 1u);

    GifWriter empty;
    ASSERT_EQ(empty.OpenMemory(o).code, MediaErrorCode::None);
    EXPECT_EQ(empty.FinishToMemory().code(), MediaErrorCode::InvalidArgument);
}

TEST(GifEncoder, FilesAppearOnlyWhenCompleteAndNeverInAMissingFolder) {
    const fs::path dir = FreshDir("file");
    GifOptions o;
    o.width = 8;
    o.height = 8;

    GifWriter missing;
    EXPECT_EQ(missing.Open((dir / "no-such-folder" / "a.gif").string(), o).code,
              MediaErrorCode::FolderMissing);
    GifEncoder missingAsync;
    EXPECT_EQ(missingAsync.Start((dir / "no-such-folder" / "a.gif").string(), o).code,
              MediaErrorCode::FolderMissing);
    EXPECT_FALSE(missingAsync.started());

    const fs::path path = dir / "a.gif";
    {
        GifWriter w;
        ASSERT_EQ(w.Open(path.string(), o).code, MediaErrorCode::None);
        ASSERT_EQ(w.AddFrame(Frame(8, 8, kRed, kBlue), 100).code, MediaErrorCode::None);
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(GifEncoder, WorkerEncodesAndReportsOnTheMainThread) {
    const fs::path dir = FreshDir("async");
    for (GifPalette palette : {GifPalette::PerFrame, GifPalette::Shared}) {
        const fs::path path = dir / (palette == GifPalette::Shared ? "shared.gif" : "own.gif");
        GifOptions o;
        o.width = 48;
        o.height = 32;
        o.palette = palette;
        GifEncoder enc;
        ASSERT_EQ(enc.Start(path.string(), o).code, MediaErrorCode::None);
        EXPECT_EQ(enc.Start(path.string(), o).code, MediaErrorCode::InvalidState);
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(enc.AddFrame(Frame(48, 32, i % 2 ? kRed : kGreen, kBlue), 66).code,
                      MediaErrorCode::None);
        EXPECT_EQ(enc.frameCount(), 12u);
        std::optional<Result<std::string>> outcome;
        const auto mainThread = std::this_thread::get_id();
        std::thread::id ranOn;
        ASSERT_EQ(enc.Finish([&](Result<std::string> r) {
                         ranOn = std::this_thread::get_id();
                         outcome.emplace(std::move(r));
                     })
                      .code,
                  MediaErrorCode::None);
        EXPECT_EQ(enc.AddFrame(Frame(48, 32, kRed, kBlue), 66).code, MediaErrorCode::InvalidState);
        ASSERT_TRUE(DrainUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(ranOn, mainThread);
        ASSERT_TRUE(outcome->ok()) << outcome->error().message;
        EXPECT_EQ(outcome->value(), path.string());
        auto d = DecodeGif(ReadAll(path));
        ASSERT_TRUE(d);
        ASSERT_EQ(d->frames.size(), 12u);
        EXPECT_TRUE(Near(d->frames[1].At(5, 5, 48), kRed));
        EXPECT_TRUE(Near(d->frames[2].At(5, 5, 48), kGreen));
    }
    EXPECT_FALSE(fs::exists(dir / "own.gif.part"));
    fs::remove_all(dir);
}

TEST(GifEncoder, CancelAndEmptyAnimationsLeaveNoFile) {
    const fs::path dir = FreshDir("cancel");
    GifOptions o;
    o.width = 16;
    o.height = 16;
    bool called = false;
    {
        GifEncoder enc;
        ASSERT_EQ(enc.Start((dir / "c.gif").string(), o).code, MediaErrorCode::None);
        for (int i = 0; i < 5; ++i) enc.AddFrame(Frame(16, 16, kRed, kBlue), 100);
        enc.Cancel();
        EXPECT_EQ(enc.Finish([&](Result<std::string>) { called = true; }).code,
                  MediaErrorCode::InvalidState);
    }
    {
        GifEncoder dropped;  // destroyed while recording
        ASSERT_EQ(dropped.Start((dir / "d.gif").string(), o).code, MediaErrorCode::None);
        dropped.AddFrame(Frame(16, 16, kRed, kBlue), 100);
    }
    velk::Dispatcher::Drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(fs::is_empty(dir));

    GifEncoder empty;
    ASSERT_EQ(empty.Start((dir / "e.gif").string(), o).code, MediaErrorCode::None);
    std::optional<Result<std::string>> outcome;
    ASSERT_EQ(empty.Finish([&](Result<std::string> r) { outcome.emplace(std::move(r)); }).code,
              MediaErrorCode::None);
    ASSERT_TRUE(DrainUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->code(), MediaErrorCode::InvalidArgument);
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}
