/*
 * Turns PNG and JPEG bytes in memory into tightly packed 8-bit RGBA images and back, with libpng
 * and TurboJPEG doing the codec work. The leading bytes decide: DecodeImage picks a decoder by
 * them, and each decoder checks them again because it can be called directly. A decoder reads the
 * header, holds the size against the caller's limits and only then allocates pixels.
 */
#include "velk/media/Image.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>

namespace velk::media {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Takes 64-bit sides so that width * height cannot wrap: 65536 x 65536 gives 4294967296 here,
// where 32-bit arithmetic would give 0 and slip under maxPixels. Both decoders call it before
// sizing their buffer, so a small file that claims a huge picture is refused before that
// allocation.
MediaError CheckDimensions(uint64_t width, uint64_t height, const ImageLimits& limits) {
    if (width == 0 || height == 0)
        return MakeError(MediaErrorCode::CorruptImage, "image has no pixels");
    if (width > limits.maxWidth || height > limits.maxHeight || width * height > limits.maxPixels)
        return MakeError(MediaErrorCode::ImageTooLarge, "image is " + std::to_string(width) + "x" +
                                                            std::to_string(height) +
                                                            ", beyond the limits");
    return {};
}

// The encoders pass the pixels to C libraries without a length, so this test is what keeps them
// from reading past the end. A 3x2 image must hold exactly 24 bytes.
bool ValidImage(const Image& image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4;
}

// Owns one TurboJPEG handle so that each early return frees it. Copying is deleted because two
// owners would destroy the same handle twice.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

}  // namespace

// Each length test comes before the bytes are read, so null, empty and short input ends as
// Unknown. A match says which decoder to try, not that the rest of the data is sound.
ImageFormat DetectImageFormat(const void* data, size_t size) {
    if (!data) return ImageFormat::Unknown;
    const auto* b = static_cast<const uint8_t*>(data);
    if (size >= sizeof kPngSignature && std::memcmp(b, kPngSignature, sizeof kPngSignature) == 0)
        return ImageFormat::Png;
    if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

Result<Image> DecodePng(const void* data, size_t size, ImageLimits limits) {
    if (DetectImageFormat(data, size) != ImageFormat::Png)
        return MakeError(MediaErrorCode::NotAnImage, "not a PNG image");
    // The simplified API keeps libpng's longjmp error handling inside libpng.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        std::string text = png.message;
        png_image_free(&png);
        return MakeError(MediaErrorCode::CorruptImage, "PNG: " + text);
    }
    MediaError dims = CheckDimensions(png.width, png.height, limits);
    if (dims.code != MediaErrorCode::None) {
        png_image_free(&png);
        return dims;
    }
    // Reading the header filled in the file's own format; overriding it asks libpng to convert
    // palette, grey and 16-bit files to 8-bit RGBA. It must come before PNG_IMAGE_SIZE, which
    // derives the byte count from this format: 3x2 gives 24.
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string text = png.message;
        png_image_free(&png);
        return MakeError(MediaErrorCode::CorruptImage, "PNG: " + text);
    }
    png_image_free(&png);
    return image;
}

Result<Image> DecodeJpeg(const void* data, size_t size, ImageLimits limits) {
    if (DetectImageFormat(data, size) != ImageFormat::Jpeg)
        return MakeError(MediaErrorCode::NotAnImage, "not a JPEG image");
    // unsigned long has 32 bits on some platforms, Windows among them, where the casts below would
    // cut a larger size short.
    if (size > 0xFFFFFFFFul) return MakeError(MediaErrorCode::ImageTooLarge, "JPEG data too large");
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return MakeError(MediaErrorCode::CorruptImage, "JPEG decoder unavailable");
    auto* src = const_cast<unsigned char*>(static_cast<const unsigned char*>(data));
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, src, static_cast<unsigned long>(size), &width, &height, &subsamp,
                            &colorspace) != 0)
        return MakeError(MediaErrorCode::CorruptImage,
                         std::string("JPEG: ") + tjGetErrorStr2(tj.h));
    // The signed sizes are tested before the casts, which would turn a negative one into an
    // enormous unsigned value.
    if (width <= 0 || height <= 0)
        return MakeError(MediaErrorCode::CorruptImage, "JPEG has no pixels");
    MediaError dims =
        CheckDimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits);
    if (dims.code != MediaErrorCode::None) return dims;
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Scan limiting stops progressive files built to take minutes to decode.
    if (tjDecompress2(tj.h, src, static_cast<unsigned long>(size), image.rgba.data(), width, 0,
                      height, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0) {
        // A warning (for instance a truncated scan) still leaves a complete, if partly grey,
        // picture; only errors are failures.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING)
            return MakeError(MediaErrorCode::CorruptImage,
                             std::string("JPEG: ") + tjGetErrorStr2(tj.h));
    }
    return image;
}

Result<Image> DecodeImage(const void* data, size_t size, ImageLimits limits) {
    switch (DetectImageFormat(data, size)) {
        case ImageFormat::Png:
            return DecodePng(data, size, limits);
        case ImageFormat::Jpeg:
            return DecodeJpeg(data, size, limits);
        case ImageFormat::Unknown:
            break;
    }
    return MakeError(MediaErrorCode::NotAnImage, "data is neither PNG nor JPEG");
}

Result<std::vector<uint8_t>> EncodePng(const Image& image) {
    if (!ValidImage(image))
        return MakeError(MediaErrorCode::InvalidArgument,
                         "image has no pixels or a wrong buffer size");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The first call gets no buffer and only reports the size in needed; the second writes the
    // data and updates needed to the bytes used, to which the vector is then cut.
    png_alloc_size_t needed = 0;
    if (!png_image_write_to_memory(&png, nullptr, &needed, 0, image.rgba.data(), 0, nullptr))
        return MakeError(MediaErrorCode::EncodeFailed, std::string("PNG: ") + png.message);
    std::vector<uint8_t> out(needed);
    if (!png_image_write_to_memory(&png, out.data(), &needed, 0, image.rgba.data(), 0, nullptr))
        return MakeError(MediaErrorCode::EncodeFailed, std::string("PNG: ") + png.message);
    out.resize(needed);
    return out;
}

// Writes with 4:2:0 chroma subsampling and drops alpha without blending, so a transparent pixel
// shows whatever colour its RGB bytes hold.
Result<std::vector<uint8_t>> EncodeJpeg(const Image& image, int quality) {
    if (!ValidImage(image))
        return MakeError(MediaErrorCode::InvalidArgument,
                         "image has no pixels or a wrong buffer size");
    if (quality < 1 || quality > 100)
        return MakeError(MediaErrorCode::InvalidArgument, "JPEG quality must be 1..100");
    if (image.width > 65535 || image.height > 65535)
        return MakeError(MediaErrorCode::ImageTooLarge, "JPEG is limited to 65535 pixels a side");
    TjHandle tj(tjInitCompress());
    if (!tj.h) return MakeError(MediaErrorCode::EncodeFailed, "JPEG encoder unavailable");
    // A null pointer lets TurboJPEG allocate the output itself, so the buffer must go back through
    // tjFree, on failure too.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    if (tjCompress2(tj.h, image.rgba.data(), static_cast<int>(image.width), 0,
                    static_cast<int>(image.height), TJPF_RGBA, &jpeg, &jpegSize, TJSAMP_420,
                    quality, 0) != 0) {
        std::string text = tjGetErrorStr2(tj.h);
        if (jpeg) tjFree(jpeg);
        return MakeError(MediaErrorCode::EncodeFailed, "JPEG: " + text);
    }
    std::vector<uint8_t> out(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    return out;
}

}  // namespace velk::media
