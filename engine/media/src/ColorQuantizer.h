#pragma once
// Colour reduction for palette images: a palette of at most 256 colours for a set of pixels.
// Wu's variance-minimising box cuts on a 32-level histogram give the first palette, a few
// k-means passes over the exact colours then move each entry to the mean of the colours it
// serves. Error is squared distance in RGB, the measure the pictures are judged by (PSNR).
// Pictures with no more distinct colours than the palette holds keep them exactly.
// Everything is deterministic: the same pixels give the same palette on any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::media::gif {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

/// The colours of a picture, counted: the exact colours, or cells 4 levels wide per channel
/// (with their mean) when there are too many distinct ones to refine on.
class ColorQuantizer {
public:
    /// Adds every `step`-th opaque pixel (alpha != 0) of an RGBA buffer of `pixels` pixels.
    void Add(const uint8_t* rgba, size_t pixels, size_t step = 1);
    size_t sampled() const { return _packed.size(); }

    /// A palette of at most `maxColors` (1..256) colours for what was added, refined by
    /// `refinePasses` k-means passes. Empty when nothing was added.
    std::vector<Rgb> Palette(int maxColors, int refinePasses);

private:
    struct Point {
        double r, g, b, w;
    };
    void Collect();
    std::vector<Rgb> Cut(int maxColors) const;
    void Refine(std::vector<Rgb>& palette, int passes) const;

    std::vector<uint32_t> _packed;  // 0xRRGGBB of each sampled pixel
    std::vector<Point> _points;     // distinct colours (or cells) with their counts
    bool _exact = false;            // whether _points are the exact colours
};

/// Nearest palette entry of a colour, exactly, through a grid of 16 × 16 × 16 cells each
/// listing the entries that can be nearest to some colour inside it.
class NearestColor {
public:
    explicit NearestColor(const std::vector<Rgb>& palette);
    int Find(int r, int g, int b) const;
    /// The squared distance to the nearest entry.
    int Distance(int r, int g, int b) const;

private:
    std::vector<Rgb> _palette;
    std::vector<uint32_t> _start;   // per cell, first candidate; one extra at the end
    std::vector<uint8_t> _entries;  // candidates, cell by cell, nearest-possible first
};

/// Maps an RGBA rectangle to palette indices with error diffusion (Floyd–Steinberg, `dither`
/// 0..1 of the error passed on, bounded so that it cannot smear across edges). Pixels of alpha
/// 0 take `transparentIndex` and neither take nor pass on error, so areas a frame leaves alone
/// stay exactly transparent and the dither of what it draws does not depend on them.
void MapToPalette(const uint8_t* rgba, uint32_t width, uint32_t height,
                  const std::vector<Rgb>& palette, const NearestColor& nearest, float dither,
                  uint8_t transparentIndex, uint8_t* indices);

}  // namespace velk::media::gif
