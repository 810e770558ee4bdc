/*
 * Turns JPEG and PNG bytes into packed 8-bit RGB, and samples, hashes and re-encodes such images.
 * DecodeImage picks a decoder by the leading bytes, and both decoders check the dimensions against
 * the pixel limit before allocating the pixel buffer. Fingerprint is built on MeanColor, so it
 * depends on coarse colour areas and the image size rather than on exact pixels. The other
 * functions rely on the layout the decoders produce: three bytes per pixel, rows without padding.
 */
#include "Images.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

namespace velk::devserver {

namespace {

bool IsJpeg(std::string_view b) {
    return b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xFF &&
           static_cast<uint8_t>(b[1]) == 0xD8 && static_cast<uint8_t>(b[2]) == 0xFF;
}
bool IsPng(std::string_view b) {
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

std::optional<RgbImage> DecodeJpeg(std::string_view bytes, std::string* error, int64_t maxPixels) {
    // Owning the handle here releases the decoder on every return path.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) {
        *error = "decoder unavailable";
        return std::nullopt;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &colorspace) != 0) {
        *error = "broken JPEG image";
        return std::nullopt;
    }
    // The product is taken in 64 bits: 65000 x 65000 is 4225000000, which would overflow an int
    // and could slip under the limit.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > maxPixels) {
        *error = "image too large";
        return std::nullopt;
    }
    RgbImage image;
    image.width = width;
    image.height = height;
    image.format = "jpeg";
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    // A pitch of 0 means rows of exactly width * 3 bytes, matching the buffer. Stopping on
    // warnings rejects damaged data that the decoder would otherwise patch over.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(bytes.size()),
                      image.pixels.data(), width, 0, height, TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
        *error = "broken JPEG image";
        return std::nullopt;
    }
    return image;
}

std::optional<RgbImage> DecodePng(std::string_view bytes, std::string* error, int64_t maxPixels) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        *error = "broken PNG image";
        return std::nullopt;
    }
    if (png.width == 0 || png.height == 0 ||
        static_cast<int64_t>(png.width) * png.height > maxPixels) {
        // Leaving between begin and finish would leak libpng's read state, so it is freed by hand.
        png_image_free(&png);
        *error = "image too large";
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGB;
    RgbImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.format = "png";
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // With no background given, libpng blends transparent pixels onto what the buffer already
    // holds. The resize filled it with zeros, so transparency turns black.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        *error = "broken PNG image";
        return std::nullopt;
    }
    return image;
}

}  // namespace

std::optional<RgbImage> DecodeImage(std::string_view bytes, std::string* error, int64_t maxPixels) {
    // The decoders write through error without checking it, so a null pointer is replaced by a
    // local string.
    std::string scratch;
    if (!error) error = &scratch;
    if (IsJpeg(bytes)) return DecodeJpeg(bytes, error, maxPixels);
    if (IsPng(bytes)) return DecodePng(bytes, error, maxPixels);
    *error = "not a JPEG or PNG image";
    return std::nullopt;
}

std::array<int, 3> MeanColor(const RgbImage& image, double x0, double y0, double x1, double y1) {
    int ax = static_cast<int>(x0 * image.width), bx = static_cast<int>(x1 * image.width);
    int ay = static_cast<int>(y0 * image.height), by = static_cast<int>(y1 * image.height);
    // The clamps leave at least one pixel in each direction, so count is never 0 below. In a
    // 4-pixel-wide image the span 0 to 0.125 truncates to 0 and 0, and bx is raised to 1. The
    // image itself must not be empty.
    ax = std::max(0, std::min(ax, image.width - 1));
    ay = std::max(0, std::min(ay, image.height - 1));
    bx = std::max(ax + 1, std::min(bx, image.width));
    by = std::max(ay + 1, std::min(by, image.height));
    // Sample at most ~64x64 points so big selfies stay cheap.
    int stepX = std::max(1, (bx - ax) / 64), stepY = std::max(1, (by - ay) / 64);
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (int y = ay; y < by; y += stepY) {
        for (int x = ax; x < bx; x += stepX) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            ++count;
        }
    }
    return {static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count),
            static_cast<int>(sum[2] / count)};
}

uint64_t Fingerprint(const RgbImage& image) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over an 8x8 grid of mean colours
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            auto c = MeanColor(image, gx / 8.0, gy / 8.0, (gx + 1) / 8.0, (gy + 1) / 8.0);
            for (int v : c) {
                // Dropping the low two bits absorbs small colour shifts: 200 and 203 both give 50,
                // though 204 gives 51.
                hash ^= static_cast<uint64_t>(v / 4);
                hash *= 1099511628211ull;
            }
        }
    }
    // The shift keeps width and height in separate bits for heights below 2^20, so 96x64 and 64x96
    // mix in different values.
    hash ^= static_cast<uint64_t>(image.width) << 20 ^ static_cast<uint64_t>(image.height);
    hash *= 1099511628211ull;
    return hash;
}

std::string EncodeJpeg(const RgbImage& image, int quality) {
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!handle || tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height,
                               TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) != 0) {
        // The library allocates the output buffer, so it has to go back through tjFree, here and
        // after the copy below. Callers see a failure as an empty string.
        if (out) tjFree(out);
        return {};
    }
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

}  // namespace velk::devserver
