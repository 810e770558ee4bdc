#pragma once
// GIF files read back with giflib, independently of the engine's encoder: every frame
// composited onto the canvas as a viewer shows it (transparency and disposal applied), and
// measures of what a frame shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::testing {

struct GifPicture {
    int width = 0;
    int height = 0;
    /// RGBA rows from the top, one canvas per frame; alpha 0 where nothing is drawn.
    std::vector<std::vector<uint8_t>> frames;
    /// Loop count of the NETSCAPE2.0 application block (0: for ever); -1 when there is none.
    int loopCount = -1;
    /// Delay of each frame in hundredths of a second.
    std::vector<int> delays;
};

/// Decodes GIF bytes; nullopt when giflib cannot read them.
std::optional<GifPicture> DecodeGif(const std::string& bytes);
/// Reads and decodes a GIF file.
std::optional<GifPicture> DecodeGifFile(const std::string& path);

/// Pixels of `rgba` with alpha above 0 that are not `background` (RGB, within `tolerance` per
/// channel): what a frame shows in front of its background.
size_t ForegroundPixels(const std::vector<uint8_t>& rgba, const uint8_t background[3],
                        int tolerance = 8);
/// Mean of R, G and B over those foreground pixels (0 when there are none).
double ForegroundBrightness(const std::vector<uint8_t>& rgba, const uint8_t background[3],
                            int tolerance = 8);
/// Pixels that differ between two frames of one size by more than `tolerance` in a channel.
size_t ChangedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                     int tolerance = 8);

}  // namespace velk::testing
