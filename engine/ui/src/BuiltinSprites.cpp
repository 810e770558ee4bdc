/*
 * Computes white rounded-rectangle, ring and disc sprites pixel by pixel, with the shape held in
 * the alpha channel. RoundedTexture is the base of each: a disc is a rectangle whose radius is
 * half its size, and a ring is a disc with a smaller disc's alpha taken out. A sprite is made on
 * first request and kept in a function-local static, so later callers share the same object.
 */
#include "velk/ui/BuiltinSprites.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velk {

namespace {
// White pixels whose alpha is the coverage of a rounded rectangle of `size` with `radius`.
std::shared_ptr<Texture2D> RoundedTexture(int size, float radius) {
    std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4, 255);
    const float half = static_cast<float>(size) * 0.5f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Distance outside the rounded outline, from the pixel centre.
            const float qx = std::abs(x + 0.5f - half) - (half - radius);
            const float qy = std::abs(y + 0.5f - half) - (half - radius);
            // Negative inside, zero on the outline. The clamp below turns this into a one-pixel
            // soft edge: a centre on the outline gets alpha 0.5, one half a pixel inside gets 1.
            const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) +
                                  std::min(std::max(qx, qy), 0.0f) - radius;
            const float a = std::clamp(0.5f - outside, 0.0f, 1.0f);
            px[(static_cast<size_t>(y) * size + x) * 4 + 3] =
                static_cast<uint8_t>(std::lround(a * 255.0f));
        }
    auto t = std::make_shared<Texture2D>();
    t->SetPixels32(size, size, std::move(px));
    return t;
}
}  // namespace

std::shared_ptr<Sprite> BuiltinSprites::RoundedRect(int radius) {
    static std::map<int, std::shared_ptr<Sprite>> made;
    // Clamped before the lookup, so radius 3 and radius 8 share one map entry.
    radius = std::clamp(radius, 8, 64);
    auto& s = made[radius];
    if (!s) {
        // Two pixels stay between the corners for stretching: radius 8 gives an 18 pixel texture
        // with borders of 8.
        const int size = radius * 2 + 2;
        auto tex = RoundedTexture(size, static_cast<float>(radius));
        tex->set_name("RoundedRect");
        const float b = static_cast<float>(radius);
        s = Sprite::Create(tex, {}, glm::vec4(b, b, b, b));
    }
    return s;
}

std::shared_ptr<Sprite> BuiltinSprites::Ring() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        auto tex = RoundedTexture(128, 64.0f);
        auto hole = RoundedTexture(84, 42.0f);
        std::vector<uint8_t> px = tex->pixels();
        for (int y = 0; y < 84; ++y)
            for (int x = 0; x < 84; ++x) {
                uint8_t& a =
                    px[(static_cast<size_t>(y + 22) * 128 + static_cast<size_t>(x + 22)) * 4 + 3];
                // The subtrahend is capped at the current alpha, so the byte cannot wrap below
                // zero. The offset of 22 centres the 84 pixel hole in 128.
                a = static_cast<uint8_t>(
                    a -
                    std::min<int>(a, hole->pixels()[(static_cast<size_t>(y) * 84 + x) * 4 + 3]));
            }
        tex->SetPixels32(128, 128, std::move(px));
        tex->set_name("Ring");
        s = Sprite::Create(tex);
    }
    return s;
}

std::shared_ptr<Sprite> BuiltinSprites::Disc() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        auto tex = RoundedTexture(128, 64.0f);
        tex->set_name("Disc");
        s = Sprite::Create(tex);
    }
    return s;
}

}  // namespace velk
