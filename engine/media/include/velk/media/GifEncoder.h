#pragma once
// Animated GIF encoding. Frames are RGBA8 pictures of one size, each shown for its own delay.
// Colours are reduced to at most 256 per palette: one palette shared by every frame (built from
// the pixels the first frames draw, then written as the global colour map) or one palette per
// frame (each frame's own colours, slower). Transparency comes from alpha (alpha below 128 is
// transparent) and, optionally, from a key colour (the flat background of a recording).
//
// Colour reduction is this library's own: a palette from Wu's variance cuts refined by k-means
// (pictures with few colours keep them exactly), then error diffusion that only spreads among
// the pixels a frame draws. Frames are streamed: each frame is compared with the pixels as they
// were last drawn and only the rectangle that changed is written, with the pixels that stayed
// the same (below quality 100: within a few levels) left transparent, so still areas neither
// shimmer nor cost bytes. Colour reduction and compression of frames run on the engine's
// worker pool, many frames at once; the file is written in frame order, and only a few frames
// are held at any time, so memory stays bounded whatever the animation's length. The output
// depends only on the frames and the options, never on the number of workers or their timing.
//
// GifWriter takes frames on the calling thread and waits for the pool when too many frames are
// in flight. GifEncoder takes frames on the main thread and hands them to its own worker
// thread; its completion (the file's path, or an error) is queued back to the main thread
// through the Dispatcher.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

enum class GifPalette { PerFrame = 0, Shared };

struct GifOptions {
    uint32_t width = 0;
    uint32_t height = 0;
    /// 0 loops for ever; n > 0 repeats n more times; -1 plays once (no loop block).
    int loopCount = 0;
    GifPalette palette = GifPalette::Shared;
    /// Pixels whose alpha is below 128 become the transparent palette entry.
    bool transparent = false;
    /// With `transparent`, pixels of this colour (each channel within `keyTolerance`) are
    /// transparent too.
    bool useKeyColor = false;
    std::array<uint8_t, 3> keyColor{0, 0, 0};
    int keyTolerance = 0;
    /// Quality 1..100, trading PSNR for bytes. From 90 up a palette holds up to 256 colours,
    /// halving every 30 below (128 at 60, 64 at 30, 32 at 1). At 100 every pixel that changed
    /// is drawn again; below, a pixel that moved by at most a few levels (5 at 30, 8 at 1)
    /// since it was last drawn is left as it is, so still areas of noisy pictures stay
    /// transparent.
    int quality = 100;
    /// Colour reduction speed 1 (slowest, best) .. 10 (fastest): the palette is refined by
    /// fewer passes when faster, none at 10.
    int speed = 4;
    /// Dithering 0..1 (error diffusion on smooth areas; more of it costs bytes).
    float dithering = 0.5f;
    /// Frames accepted by one animation.
    size_t maxFrames = 3000;
};

/// Checks sizes, ranges and the colour options; returns an error naming the first fault.
MediaError ValidateGifOptions(const GifOptions& options);

/// Writes a GIF to a file (through a temporary file renamed into place when it is complete) or
/// to memory. Frames are width × height × 4 bytes.
class GifWriter {
public:
    GifWriter();
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    /// Starts a file. The folder must exist; nothing appears at `path` until Finish succeeds.
    MediaError Open(const std::string& path, const GifOptions& options);
    /// Starts an animation held in memory (FinishToMemory returns it).
    MediaError OpenMemory(const GifOptions& options);
    /// Adds one frame shown for `delayMs` milliseconds (GIF stores hundredths of a second;
    /// rounding is carried over so the total length stays exact).
    MediaError AddFrame(std::span<const uint8_t> rgba, int delayMs);
    /// Completes the file and renames it into place: to the path given to Open, or to
    /// `renameTo` when that is not empty. An animation without frames is an error.
    MediaError Finish(const std::string& renameTo = {});
    Result<std::vector<uint8_t>> FinishToMemory();
    /// Drops everything written so far (the temporary file included).
    void Abort();
    size_t frameCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

/// Encodes a whole animation in memory (tests, tools).
struct GifFrame {
    std::vector<uint8_t> rgba;
    int delayMs = 100;
};
Result<std::vector<uint8_t>> EncodeGif(const GifOptions& options, std::span<const GifFrame> frames);

/// Asynchronous encoder: Start, AddFrame per captured frame, then Finish. Main thread only.
/// Destroying an encoder that was not finished cancels it (its temporary file is removed and
/// no completion is reported); destroying a finished one waits for its worker.
class GifEncoder {
public:
    /// Receives the written file's path, or the error. Runs on the main thread from
    /// Dispatcher::Drain.
    using Completion = std::function<void(Result<std::string>)>;

    GifEncoder();
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    /// Checks the options and that the output folder exists, then starts the worker.
    MediaError Start(const std::string& path, const GifOptions& options);
    /// Copies the frame and queues it for the worker.
    MediaError AddFrame(std::span<const uint8_t> rgba, int delayMs);
    /// Ends the animation; `completion` gets the outcome later on the main thread, and the
    /// virtual clock holds until it has (PendingWork). With
    /// `renameTo` the finished file takes that path instead of the one given to Start (for a
    /// recording whose name is settled only when it stops).
    MediaError Finish(Completion completion, const std::string& renameTo = {});
    /// Stops at once: queued frames are dropped, the temporary file removed, no completion.
    void Cancel();

    bool started() const;
    bool finished() const;
    /// Frames accepted so far.
    size_t frameCount() const;
    const std::string& path() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace velk::media
