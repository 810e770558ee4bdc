#pragma once
// PNG and JPEG decoding to RGBA8 and encoding from it. Decoders take (bytes, size), never read
// past size, check dimensions before allocating, and report bad input as errors.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

enum class ImageFormat { Unknown = 0, Png, Jpeg };

struct ImageLimits {
    uint32_t maxWidth = 16384;
    uint32_t maxHeight = 16384;
    uint64_t maxPixels = 32ull << 20;  // 128 MiB of RGBA
};

/// Pixels row by row from the top, 4 bytes per pixel (r, g, b, a).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

/// The format announced by the first bytes.
ImageFormat DetectImageFormat(const void* data, size_t size);

Result<Image> DecodePng(const void* data, size_t size, ImageLimits limits = {});
Result<Image> DecodeJpeg(const void* data, size_t size, ImageLimits limits = {});
/// Decodes by signature.
Result<Image> DecodeImage(const void* data, size_t size, ImageLimits limits = {});

Result<std::vector<uint8_t>> EncodePng(const Image& image);
/// `quality` 1..100. Alpha is dropped.
Result<std::vector<uint8_t>> EncodeJpeg(const Image& image, int quality = 90);

}  // namespace velk::media
