#pragma once
// The parts of GIF writing that work on one frame and need nothing of the others, so that
// frames can be reduced to palettes and compressed on many workers at once: colour reduction of
// one rectangle (with its own palette or a shared one) and the compressed image block.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ColorQuantizer.h"
#include "velk/media/MediaResult.h"

namespace velk::media::gif {

/// A palette as written: up to 256 colours, and the entry that stands for "leave the pixel as
/// it is" (-1 when no pixel needs it).
struct Palette {
    std::vector<Rgb> colors;
    int transparentIndex = -1;
    /// A shared palette's mean squared error on the frames it was made from, against which
    /// each frame's own error is judged.
    double sampleError = 0;
    /// A shared palette's nearest-colour search, built once for every frame that uses it.
    std::shared_ptr<const NearestColor> nearest;
};

struct ReduceSettings {
    int quality = 100;       // 1..100
    int speed = 8;           // 1..10: fewer refinement passes when faster
    float dithering = 1.0f;  // 0..1
};

/// K-means passes that refine a palette at `speed`.
int RefinePasses(int speed);

/// Colours a palette may hold at `quality`: fewer colours below 90 give smaller files.
int PaletteColors(int quality);

/// How far (levels on any channel) a pixel may move from what it was when last drawn and still
/// be left as it is, at `quality`: none at 100.
int KeepTolerance(int quality);

/// One frame's work: the rectangle to draw (RGBA, alpha 0 where the frame leaves the canvas as
/// it is, 255 elsewhere) and what comes out of it.
struct FrameWork {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Out:
    Palette palette;
    std::vector<uint8_t> block;  // image descriptor, local colour map (own palettes), data
    MediaError error;
};

/// Builds a palette of at most PaletteColors(quality) - 1 colours (one entry of the colour map
/// stays free for "unchanged") from the opaque pixels of `samples` (RGBA buffers with their pixel
/// counts).
Result<Palette> SharedPalette(const std::vector<const FrameWork*>& samples,
                              const ReduceSettings& settings);

/// Reduces `work.rgba` to indices and compresses them into `work.block`: with its own palette
/// when `shared` is null, else with `shared` (written as the global colour map by the caller),
/// unless the shared colours serve this frame much worse than the frames they came from (new
/// colours later in the animation): then the frame gets its own palette after all.
/// Single-threaded; safe to run on many threads at once.
void EncodeFrame(FrameWork& work, const Palette* shared, const ReduceSettings& settings,
                 uint32_t screenWidth, uint32_t screenHeight);

/// The GIF colour map size for `colors` entries: the next power of two, at least 2.
int ColorMapSize(size_t colors);

}  // namespace velk::media::gif
