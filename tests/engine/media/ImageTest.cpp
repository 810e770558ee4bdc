/*
 * Checks the image codec by encoding small synthetic pictures in memory and decoding them again,
 * with PNG held to exact equality and JPEG to a bounded error. The failure tests start from valid
 * encoded bytes and damage them: they cut them short, or patch the header dimensions so that the
 * size limits must answer. The helpers build the test picture and repair a PNG checksum after such
 * a patch. Errors are compared by code, so a decoder that fails for a different reason also fails
 * the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "velk/media/Image.h"

using namespace velk::media;

namespace {

// Both sides must be at least 2, since the ramps divide by w - 1 and h - 1. With w = 17, red runs
// from 0 at x = 0 over 15 at x = 1 to 255 at x = 16.
Image Gradient(uint32_t w, uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = 128;
            // Alpha varies too, so an exact round trip also proves that alpha is kept.
            p[3] = uint8_t((x + y) % 256);
        }
    return img;
}

// Bitwise CRC-32 as PNG chunks use it: start with all ones, invert at the end. In the inner loop 0
// - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is applied
// without a branch.
uint32_t Crc32(const uint8_t* data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

}  // namespace

TEST(Image, PngRoundTripIsExact) {
    Image src = Gradient(17, 9);
    auto png = EncodePng(src);
    ASSERT_TRUE(png.ok()) << png.error().message;
    EXPECT_EQ(DetectImageFormat(png->data(), png->size()), ImageFormat::Png);
    auto back = DecodeImage(png->data(), png->size());
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->width, 17u);
    EXPECT_EQ(back->height, 9u);
    EXPECT_EQ(back->rgba, src.rgba);
}

TEST(Image, JpegRoundTripIsClose) {
    Image src = Gradient(32, 16);
    auto jpg = EncodeJpeg(src, 95);
    ASSERT_TRUE(jpg.ok()) << jpg.error().message;
    auto back = DecodeImage(jpg->data(), jpg->size());
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_EQ(back->rgba.size(), src.rgba.size());
    int worst = 0;
    // JPEG stores no alpha, so the source's varying alpha is left out of the error and the decoded
    // one must be opaque.
    for (size_t i = 0; i < src.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(src.rgba[i + c]) - int(back->rgba[i + c])));
        EXPECT_EQ(back->rgba[i + 3], 255);
    }
    EXPECT_LE(worst, 24);
}

TEST(Image, RejectsBadArguments) {
    EXPECT_EQ(DecodeImage("GIF89a", 6).code(), MediaErrorCode::NotAnImage);
    EXPECT_EQ(DecodeImage(nullptr, 0).code(), MediaErrorCode::NotAnImage);
    EXPECT_EQ(DecodePng("\xFF\xD8\xFF", 3).code(), MediaErrorCode::NotAnImage);
    Image wrong;
    wrong.width = 2;
    wrong.height = 2;
    // A 2 × 2 RGBA image needs 16 bytes; 3 contradicts the stated size.
    wrong.rgba.resize(3);
    EXPECT_EQ(EncodePng(wrong).code(), MediaErrorCode::InvalidArgument);
    EXPECT_EQ(EncodeJpeg(Gradient(4, 4), 0).code(), MediaErrorCode::InvalidArgument);
}

// No prefix of a valid file crashes or reads past its end. A PNG prefix decodes only when all
// pixel data survived (the trailing end chunk is not needed); then the pixels are exact.
TEST(Image, EveryTruncationIsSafe) {
    Image src = Gradient(24, 24);
    auto png = EncodePng(src).value();
    for (size_t len = 0; len < png.size(); ++len) {
        // Each prefix gets its own vector of exactly that length, so a read past the end leaves
        // the vector's elements instead of hitting the rest of the file.
        std::vector<uint8_t> cut(png.begin(), png.begin() + long(len));
        auto r = DecodePng(cut.data(), cut.size());
        if (r.ok()) {
            // The end chunk is 12 bytes: length, type and CRC, 4 each, with no data.
            EXPECT_GE(len, png.size() - 12);
            EXPECT_EQ(r->rgba, src.rgba);
        }
    }
    auto jpg = EncodeJpeg(src, 80).value();
    for (size_t len = 0; len < jpg.size(); ++len) {
        std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + long(len));
        auto r = DecodeJpeg(cut.data(), cut.size());
        if (r.ok()) {
            EXPECT_EQ(r->rgba.size(), src.rgba.size());
        }
    }
}

TEST(Image, RefusesHugeDimensionsBeforeAllocating) {
    auto png = EncodePng(Gradient(4, 4)).value();
    // IHDR data starts at 16: width, height; its CRC follows the 13 data bytes.
    PutBe32(png, 16, 100000);
    PutBe32(png, 20, 100000);
    // The CRC covers the type and the data, 4 + 13 = 17 bytes from offset 12. Without the new
    // value the decoder could reject the header for its checksum and never reach the size check.
    PutBe32(png, 29, Crc32(&png[12], 17));
    EXPECT_EQ(DecodePng(png.data(), png.size()).code(), MediaErrorCode::ImageTooLarge);

    auto jpg = EncodeJpeg(Gradient(4, 4)).value();
    // SOF0: FF C0, length (2), precision (1), height (2), width (2).
    size_t sof = 0;
    // The search starts behind the two-byte start marker.
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // 0x8000 is 32768, written big-endian to the height and then the width.
    jpg[sof + 5] = 0x80;
    jpg[sof + 6] = 0x00;
    jpg[sof + 7] = 0x80;
    jpg[sof + 8] = 0x00;
    EXPECT_EQ(DecodeJpeg(jpg.data(), jpg.size()).code(), MediaErrorCode::ImageTooLarge);

    ImageLimits small;
    // Only the width limit is lowered, and 4 exceeds 2.
    small.maxWidth = 2;
    auto ok = EncodePng(Gradient(4, 4)).value();
    EXPECT_EQ(DecodePng(ok.data(), ok.size(), small).code(), MediaErrorCode::ImageTooLarge);
}
