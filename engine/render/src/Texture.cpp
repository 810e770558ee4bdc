/*
 * Keeps texture pixels on the CPU as tightly packed 8-bit RGBA rows and converts them to and from
 * float colours in 0..1. Whole images enter through decoding, raw bytes or a resize, and each of
 * these raises the version. Reads from both texture kinds share one clamped lookup, which bilinear
 * sampling builds on. Encoding to PNG or JPG works on a copy of the pixels, and a render texture
 * can be copied out as an ordinary 2D texture.
 */
#include "velk/render/Texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "velk/media/Image.h"

namespace velk {
namespace {
std::atomic<uint64_t> g_nextTextureId{1};
// Clamping first keeps out-of-range colours from wrapping: 1.5 gives 255, and 0.5 becomes 127.5,
// which rounds to 128.
uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
// Coordinates outside the image read the nearest edge pixel, and an empty image reads as
// transparent black. The buffer must hold w * h * 4 bytes.
glm::vec4 ReadPixel(const std::vector<uint8_t>& px, int w, int h, int x, int y) {
    if (w <= 0 || h <= 0 || px.empty()) return glm::vec4(0.0f);
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    // Widening to size_t before multiplying avoids int overflow. With w = 4, pixel (1, 2) starts
    // at byte (2 * 4 + 1) * 4 = 36.
    const uint8_t* p =
        &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
    return glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
}
}  // namespace

const char* RenderErrorName(RenderErrorCode code) {
    switch (code) {
        case RenderErrorCode::None:
            return "none";
        case RenderErrorCode::NoDisplay:
            return "no_display";
        case RenderErrorCode::InvalidArgument:
            return "invalid_argument";
        case RenderErrorCode::NoCamera:
            return "no_camera";
        case RenderErrorCode::GraphicsFailed:
            return "graphics_failed";
        case RenderErrorCode::BadImage:
            return "bad_image";
        case RenderErrorCode::EncodeFailed:
            return "encode_failed";
        case RenderErrorCode::WriteFailed:
            return "write_failed";
    }
    // Without a default label, compilers can warn about an enumerator that has no name; values
    // outside the enumeration end here.
    return "unknown";
}

Texture::Texture() : _id(g_nextTextureId++) {}

Texture2D::Texture2D(int width, int height, glm::vec4 fill) {
    // Zero or negative sizes become 1, so the buffer always has at least one pixel to fill.
    _width = std::clamp(width, 1, kMaxSize);
    _height = std::clamp(height, 1, kMaxSize);
    _pixels.resize(static_cast<size_t>(_width) * static_cast<size_t>(_height) * 4);
    const uint8_t c[4] = {ToByte(fill.r), ToByte(fill.g), ToByte(fill.b), ToByte(fill.a)};
    for (size_t i = 0; i < _pixels.size(); i += 4) std::copy(c, c + 4, &_pixels[i]);
}

RenderResult Texture2D::LoadImage(const void* bytes, size_t size) {
    media::ImageLimits limits;
    limits.maxWidth = kMaxSize;
    limits.maxHeight = kMaxSize;
    auto decoded = media::DecodeImage(bytes, size, limits);
    // Returning before any member is assigned leaves the previous image and version intact when
    // decoding fails.
    if (!decoded) return RenderResult::Fail(RenderErrorCode::BadImage, decoded.error().message);
    _width = static_cast<int>(decoded->width);
    _height = static_cast<int>(decoded->height);
    _pixels = std::move(decoded->rgba);
    ++_version;
    return RenderResult::Ok();
}

bool Texture2D::SetPixels32(int width, int height, std::vector<uint8_t> rgba) {
    if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) return false;
    // The length must match exactly, because pixel lookups index by width and height alone: 2 x 3
    // needs 24 bytes. A refused call changes nothing.
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return false;
    _width = width;
    _height = height;
    _pixels = std::move(rgba);
    ++_version;
    return true;
}

glm::vec4 Texture2D::GetPixel(int x, int y) const {
    return ReadPixel(_pixels, _width, _height, x, y);
}

void Texture2D::SetPixel(int x, int y, glm::vec4 c) {
    // Unlike reads, writes outside the image are dropped, so they can't overwrite edge pixels.
    if (x < 0 || y < 0 || x >= _width || y >= _height) return;
    uint8_t* p =
        &_pixels[(static_cast<size_t>(y) * static_cast<size_t>(_width) + static_cast<size_t>(x)) *
                 4];
    p[0] = ToByte(c.r);
    p[1] = ToByte(c.g);
    p[2] = ToByte(c.b);
    p[3] = ToByte(c.a);
}

glm::vec4 Texture2D::GetPixelBilinear(float u, float v) const {
    if (_width <= 0 || _height <= 0) return glm::vec4(0.0f);
    // Pixel centres sit at half positions, hence the 0.5 shift: with width 4, u = 0.5 gives fx =
    // 1.5, an equal mix of columns 1 and 2.
    float fx = u * static_cast<float>(_width) - 0.5f;
    // v runs opposite to the rows, so v = 1 is the edge of row 0 and v = 0 that of the last row.
    float fy = (1.0f - v) * static_cast<float>(_height) - 0.5f;
    // floor, not a plain cast, keeps the weights in 0..1 for negative positions: -0.5 gives index
    // -1 and weight 0.5, and GetPixel clamps the index to the edge.
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    glm::vec4 a = glm::mix(GetPixel(x0, y0), GetPixel(x0 + 1, y0), tx);
    glm::vec4 b = glm::mix(GetPixel(x0, y0 + 1), GetPixel(x0 + 1, y0 + 1), tx);
    return glm::mix(a, b, ty);
}

// Shared by both formats; quality is ignored for PNG. The output vector is replaced only on
// success.
static RenderResult Encode(const std::vector<uint8_t>& px, int w, int h, bool png, int quality,
                           std::vector<uint8_t>& out) {
    if (w <= 0 || h <= 0)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "empty texture");
    media::Image img;
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.rgba = px;
    auto r = png ? media::EncodePng(img) : media::EncodeJpeg(img, quality);
    if (!r) return RenderResult::Fail(RenderErrorCode::EncodeFailed, r.error().message);
    out = std::move(r.value());
    return RenderResult::Ok();
}

RenderResult Texture2D::EncodeToPNG(std::vector<uint8_t>& out) const {
    return Encode(_pixels, _width, _height, true, 0, out);
}
RenderResult Texture2D::EncodeToJPG(std::vector<uint8_t>& out, int quality) const {
    return Encode(_pixels, _width, _height, false, std::clamp(quality, 1, 100), out);
}

RenderTexture::RenderTexture(int width, int height) {
    Resize(width, height);
}

void RenderTexture::Resize(int width, int height) {
    _width = std::clamp(width, 1, Texture2D::kMaxSize);
    _height = std::clamp(height, 1, Texture2D::kMaxSize);
    // assign overwrites every byte, so earlier content is lost even when the size stays the same.
    _pixels.assign(static_cast<size_t>(_width) * static_cast<size_t>(_height) * 4, 0);
    ++_version;
}

std::shared_ptr<Texture2D> RenderTexture::ToTexture2D() const {
    auto t = std::make_shared<Texture2D>();
    // The pixels are passed by value, so the new texture owns its own copy and later rendering
    // doesn't alter it. Resize already keeps the size and length within what SetPixels32 accepts.
    t->SetPixels32(_width, _height, _pixels);
    t->set_name(_name);
    return t;
}

glm::vec4 RenderTexture::GetPixel(int x, int y) const {
    return ReadPixel(_pixels, _width, _height, x, y);
}

}  // namespace velk
