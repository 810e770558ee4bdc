#pragma once
// Checks and decodes uploaded selfies (JPEG, PNG) and makes small JPEG textures.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::devserver {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGB, row-major, 3 bytes per pixel
    std::string format;           // "jpeg" or "png"
};

/// Decodes a JPEG or PNG image (recognised by its signature, not by a name or a declared
/// type). Anything else, a broken file, or more than `maxPixels` pixels gives nullopt + error.
std::optional<RgbImage> DecodeImage(std::string_view bytes, std::string* error,
                                    int64_t maxPixels = 16'000'000);

/// Mean colour (r, g, b) of the rectangle given in fractions of the image size.
std::array<int, 3> MeanColor(const RgbImage& image, double x0, double y0, double x1, double y1);

/// 64-bit fingerprint of the image content (a coarse grid of means), stable across encodings
/// of the same picture at the same size.
uint64_t Fingerprint(const RgbImage& image);

/// Encodes an RGB image as JPEG.
std::string EncodeJpeg(const RgbImage& image, int quality = 85);

}  // namespace velk::devserver
