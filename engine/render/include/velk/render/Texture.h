#pragma once
// Textures: Texture2D holds RGBA8 pixels (rows from the top) with PNG/JPEG decode and encode;
// RenderTexture is a camera target whose pixels are read back after each render.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/RenderResult.h"

namespace velk {

class Texture {
public:
    virtual ~Texture() = default;
    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    int width() const { return _width; }
    int height() const { return _height; }
    /// Bumped whenever the pixels change (the renderer re-uploads on change).
    uint64_t version() const { return _version; }
    uint64_t id() const { return _id; }
    const std::vector<uint8_t>& pixels() const { return _pixels; }

protected:
    Texture();
    std::string _name;
    int _width = 0;
    int _height = 0;
    std::vector<uint8_t> _pixels;
    uint64_t _version = 1;

private:
    uint64_t _id;
};

class Texture2D final : public Texture {
public:
    /// Limits on decoded pictures.
    static constexpr int kMaxSize = 8192;

    Texture2D() = default;
    /// A texture of that size filled with `fill` (sizes clamped to 1..kMaxSize).
    Texture2D(int width, int height, glm::vec4 fill = glm::vec4(1.0f));

    static std::shared_ptr<Texture2D> Create(int width, int height,
                                             glm::vec4 fill = glm::vec4(1.0f)) {
        return std::make_shared<Texture2D>(width, height, fill);
    }
    /// Replaces size and pixels with a decoded PNG or JPEG; on bad input the texture is
    /// unchanged and the error says why.
    RenderResult LoadImage(const void* bytes, size_t size);
    /// Replaces size and pixels (rgba.size() must be width*height*4).
    bool SetPixels32(int width, int height, std::vector<uint8_t> rgba);
    glm::vec4 GetPixel(int x, int y) const;
    void SetPixel(int x, int y, glm::vec4 color);
    /// Pixel at a UV (bilinear, clamped; v = 0 at the bottom row as in UV space).
    glm::vec4 GetPixelBilinear(float u, float v) const;
    /// Commits SetPixel changes (bumps the version).
    void Apply() { ++_version; }

    RenderResult EncodeToPNG(std::vector<uint8_t>& out) const;
    RenderResult EncodeToJPG(std::vector<uint8_t>& out, int quality = 90) const;
};

class RenderTexture final : public Texture {
public:
    RenderTexture(int width, int height);
    static std::shared_ptr<RenderTexture> Create(int width, int height) {
        return std::make_shared<RenderTexture>(width, height);
    }
    /// Changes the size (drops the pixels).
    void Resize(int width, int height);
    /// A copy of the last rendered pixels as a readable texture.
    std::shared_ptr<Texture2D> ToTexture2D() const;
    glm::vec4 GetPixel(int x, int y) const;

private:
    friend class RenderDevice;
    friend class Camera;
    std::vector<uint8_t>& mutablePixels() { return _pixels; }
    void Touch() { ++_version; }
};

}  // namespace velk
