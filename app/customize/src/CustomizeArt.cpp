/*
 * Draws the customize screens' small pictures in code instead of loading them. Each function
 * paints shapes on a Canvas, converts it to a texture and keeps the result in a static, so the
 * drawing runs on the first call and later calls share the same object. Shapes are distance
 * functions in pixels, with y pointing up, and later shapes cover earlier ones.
 */
#include "velk/app/customize/CustomizeArt.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

namespace velk::customize {

namespace {

// A small painter: shapes given as signed distances (negative inside), covered with smooth
// edges and blended over what is there. Its y axis points up; texture rows run from the top.
class Canvas {
public:
    Canvas(int w, int h) : _w(w), _h(h), _px(static_cast<size_t>(w) * h, glm::vec4(0.0f)) {}

    void Paint(const glm::vec4& color, const std::function<float(glm::vec2)>& distance) {
        for (int y = 0; y < _h; ++y)
            for (int x = 0; x < _w; ++x) {
                // The distance is taken at the pixel's centre, hence the half-pixel offset.
                const float d = distance({x + 0.5f, y + 0.5f});
                // Coverage falls across one pixel around the edge: distance -0.5 gives 1, 0 gives
                // 0.5 and 0.5 gives 0.
                const float a = std::clamp(0.5f - d, 0.0f, 1.0f) * color.a;
                if (a <= 0.0f) continue;
                glm::vec4& dst = _px[static_cast<size_t>(y) * _w + x];
                // Standard "over" blending: alpha 0.5 on top of 0.5 gives 0.75. Stored colours are
                // not premultiplied, so the sum is divided by outA, which is above zero because a
                // is.
                const float outA = a + dst.a * (1.0f - a);
                const glm::vec3 rgb =
                    (glm::vec3(color) * a + glm::vec3(dst) * dst.a * (1.0f - a)) / outA;
                dst = glm::vec4(rgb, outA);
            }
    }

    std::shared_ptr<Texture2D> Texture(const char* name) const {
        std::vector<uint8_t> rgba(_px.size() * 4);
        for (int y = 0; y < _h; ++y)
            for (int x = 0; x < _w; ++x) {
                const glm::vec4& px = _px[static_cast<size_t>(y) * _w + x];
                // Turns the rows over: on a canvas 64 high, y = 0 lands in row 63.
                const size_t at = (static_cast<size_t>(_h - 1 - y) * _w + x) * 4;
                // Rounds to the nearest byte, so 0.5 becomes 128.
                for (int c = 0; c < 4; ++c)
                    rgba[at + static_cast<size_t>(c)] =
                        static_cast<uint8_t>(std::lround(std::clamp(px[c], 0.0f, 1.0f) * 255.0f));
            }
        auto t = std::make_shared<Texture2D>();
        t->SetPixels32(_w, _h, std::move(rgba));
        t->set_name(name);
        return t;
    }

private:
    int _w, _h;
    std::vector<glm::vec4> _px;
};

// Measures from a box shrunk by the radius, then takes the radius off again. For centre 32, half
// 32 and radius 20, the point (64, 32) gives q = (20, -12) and distance 0, on the edge; the corner
// (64, 64) gives about 8.3, outside.
float RoundedBox(glm::vec2 p, glm::vec2 center, glm::vec2 half, float radius) {
    const glm::vec2 q = glm::abs(p - center) - (half - radius);
    return glm::length(glm::max(q, 0.0f)) + std::min(std::max(q.x, q.y), 0.0f) - radius;
}

float Circle(glm::vec2 p, glm::vec2 center, float radius) {
    return glm::distance(p, center) - radius;
}

// `width` is the full thickness. Clamping h to the segment rounds the ends. `a` and `b` must
// differ, or the division is by zero.
float Segment(glm::vec2 p, glm::vec2 a, glm::vec2 b, float width) {
    const glm::vec2 pa = p - a, ba = b - a;
    const float h = std::clamp(glm::dot(pa, ba) / glm::dot(ba, ba), 0.0f, 1.0f);
    return glm::length(pa - ba * h) - width * 0.5f;
}

const glm::vec4 kAccent{0.25f, 0.55f, 0.95f, 1.0f};
const glm::vec4 kPink{0.93f, 0.40f, 0.62f, 1.0f};

// Uses the same border on all four sides. At 24 pixels it contains the 20-pixel corners of the
// boxes below, so stretching the middle leaves the corners' shape alone.
std::shared_ptr<Sprite> Sliced(const std::shared_ptr<Texture2D>& t, float border) {
    return Sprite::Create(t, {}, glm::vec4(border));
}

}  // namespace

std::shared_ptr<Sprite> CustomizeArt::ItemNormal() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(64, 64);
        c.Paint({0.94f, 0.95f, 0.97f, 1.0f}, [](glm::vec2 p) {
            return RoundedBox(p, {32, 32}, {32, 32}, 20);
        });
        s = Sliced(c.Texture("ItemNormal"), 24);
    }
    return s;
}

std::shared_ptr<Sprite> CustomizeArt::ItemSelected() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(64, 64);
        c.Paint(kAccent, [](glm::vec2 p) { return RoundedBox(p, {32, 32}, {32, 32}, 20); });
        // Inset by 5 pixels with the radius also reduced by 5, which leaves an accent border of
        // even width.
        c.Paint({0.90f, 0.94f, 1.0f, 1.0f}, [](glm::vec2 p) {
            return RoundedBox(p, {32, 32}, {27, 27}, 15);
        });
        s = Sliced(c.Texture("ItemSelected"), 24);
    }
    return s;
}

std::shared_ptr<Sprite> CustomizeArt::SelectedFrame() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(64, 64);
        c.Paint(kAccent, [](glm::vec2 p) {
            const float outer = RoundedBox(p, {32, 32}, {32, 32}, 20);
            const float inner = RoundedBox(p, {32, 32}, {27, 27}, 15);
            // Cuts the inner box out of the outer one, so the middle stays transparent and
            // whatever lies beneath shows through.
            return std::max(outer, -inner);
        });
        s = Sliced(c.Texture("SelectedFrame"), 24);
    }
    return s;
}

std::shared_ptr<Sprite> CustomizeArt::DownloadArrow() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(48, 48);
        c.Paint(kAccent, [](glm::vec2 p) { return Circle(p, {24, 24}, 23); });
        const glm::vec4 white(1.0f);
        // With y up, the shaft runs down from 34 to 16, and the two strokes of the head meet at
        // the tip (24, 13).
        c.Paint(white, [](glm::vec2 p) { return Segment(p, {24, 34}, {24, 16}, 5); });
        c.Paint(white, [](glm::vec2 p) { return Segment(p, {24, 13}, {15, 22}, 5); });
        c.Paint(white, [](glm::vec2 p) { return Segment(p, {24, 13}, {33, 22}, 5); });
        s = Sprite::Create(c.Texture("DownloadArrow"));
    }
    return s;
}

std::shared_ptr<Sprite> CustomizeArt::FailedMark() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(48, 48);
        c.Paint({0.90f, 0.25f, 0.25f, 1.0f}, [](glm::vec2 p) { return Circle(p, {24, 24}, 23); });
        const glm::vec4 white(1.0f);
        // The rounded bar ends at y = 18 and the dot's top is at 16, which leaves a gap of 2
        // pixels.
        c.Paint(white, [](glm::vec2 p) { return Segment(p, {24, 36}, {24, 21}, 6); });
        c.Paint(white, [](glm::vec2 p) { return Circle(p, {24, 12.5f}, 3.5f); });
        s = Sprite::Create(c.Texture("FailedMark"));
    }
    return s;
}

std::shared_ptr<Texture> CustomizeArt::NoneIcon() {
    static std::shared_ptr<Texture2D> t;
    if (!t) {
        Canvas c(64, 64);
        const glm::vec4 grey(0.55f, 0.58f, 0.64f, 1.0f);
        // The absolute value of a circle's distance, less half a thickness, makes a ring; this one
        // spans radii 17 to 23.
        c.Paint(grey, [](glm::vec2 p) { return std::abs(Circle(p, {32, 32}, 20)) - 3.0f; });
        // Both ends lie about 19.8 from the centre, so the stroke's ends sit within the ring.
        c.Paint(grey, [](glm::vec2 p) { return Segment(p, {18, 18}, {46, 46}, 6); });
        t = c.Texture("NoneIcon");
    }
    return t;
}

std::shared_ptr<Texture> CustomizeArt::MusicIcon() {
    static std::shared_ptr<Texture2D> t;
    if (!t) {
        Canvas c(64, 64);
        const glm::vec4 ink(0.35f, 0.38f, 0.45f, 1.0f);
        // The head reaches x = 32 and overlaps the stem, which covers 29 to 33, so the two join
        // without a gap.
        c.Paint(ink, [](glm::vec2 p) { return Circle(p, {24, 20}, 8); });
        c.Paint(ink, [](glm::vec2 p) { return Segment(p, {31, 20}, {31, 50}, 4); });
        c.Paint(ink, [](glm::vec2 p) { return Segment(p, {31, 50}, {44, 42}, 4); });
        t = c.Texture("MusicIcon");
    }
    return t;
}

std::shared_ptr<Sprite> CustomizeArt::Gender(bool male) {
    static std::shared_ptr<Sprite> s[2];
    // Each gender has its own slot, drawn when it is first asked for.
    std::shared_ptr<Sprite>& out = s[male ? 1 : 0];
    if (!out) {
        Canvas c(64, 64);
        const glm::vec4 ink = male ? kAccent : kPink;
        if (male) {
            c.Paint(ink, [](glm::vec2 p) { return std::abs(Circle(p, {26, 26}, 14)) - 3.0f; });
            // Starts about 14.1 from the ring's centre, on the ring itself, and ends where the two
            // strokes of the arrowhead meet.
            c.Paint(ink, [](glm::vec2 p) { return Segment(p, {36, 36}, {52, 52}, 6); });
            c.Paint(ink, [](glm::vec2 p) { return Segment(p, {40, 52}, {52, 52}, 6); });
            c.Paint(ink, [](glm::vec2 p) { return Segment(p, {52, 40}, {52, 52}, 6); });
        } else {
            c.Paint(ink, [](glm::vec2 p) { return std::abs(Circle(p, {32, 40}, 14)) - 3.0f; });
            // The ring's lower edge is at 40 - 14 - 3 = 23, exactly where the stem begins.
            c.Paint(ink, [](glm::vec2 p) { return Segment(p, {32, 23}, {32, 6}, 6); });
            c.Paint(ink, [](glm::vec2 p) { return Segment(p, {24, 13}, {40, 13}, 6); });
        }
        out = Sprite::Create(c.Texture(male ? "GenderMale" : "GenderFemale"));
    }
    return out;
}

std::shared_ptr<Sprite> CustomizeArt::ColorRim() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(64, 64);
        // The rim spans radii 29 to 32, so it just touches the edge of the 64-pixel canvas.
        c.Paint({0.16f, 0.17f, 0.22f, 0.45f}, [](glm::vec2 p) {
            return std::abs(Circle(p, {32, 32}, 30.5f)) - 1.5f;
        });
        s = Sprite::Create(c.Texture("ColorRim"));
    }
    return s;
}

std::shared_ptr<Sprite> CustomizeArt::ColorMark() {
    static std::shared_ptr<Sprite> s;
    if (!s) {
        Canvas c(72, 72);
        c.Paint({0.16f, 0.17f, 0.22f, 1.0f}, [](glm::vec2 p) {
            return std::abs(Circle(p, {36, 36}, 33)) - 2.5f;
        });
        // The white ring covers radii 27 to 31 and the dark one 30.5 to 35.5; the overlap keeps a
        // transparent seam from showing between them.
        c.Paint(glm::vec4(1.0f), [](glm::vec2 p) {
            return std::abs(Circle(p, {36, 36}, 29)) - 2.0f;
        });
        s = Sprite::Create(c.Texture("ColorMark"));
    }
    return s;
}

std::shared_ptr<Texture> CustomizeArt::Backdrop() {
    static std::shared_ptr<Texture2D> t;
    if (!t) {
        // A vertical wash from a pale violet floor to a light sky, with a soft floor glow.
        Canvas c(90, 160);
        for (int y = 0; y < 160; ++y) {
            // Divided by 159, not 160, so that the top row reaches exactly 1.
            const float v = static_cast<float>(y) / 159.0f;
            const glm::vec4 color = glm::mix(glm::vec4(0.90f, 0.87f, 0.97f, 1.0f),
                                             glm::vec4(0.80f, 0.90f, 0.99f, 1.0f), v);
            // Covers a single row: the distance is -0.5 at its own pixel centres, full coverage,
            // and 0.5 at the neighbouring rows, none.
            c.Paint(color, [y](glm::vec2 p) { return std::abs(p.y - (y + 0.5f)) - 0.5f; });
        }
        c.Paint({1.0f, 1.0f, 1.0f, 0.55f}, [](glm::vec2 p) {
            // Scaling by the radii turns the ellipse into a unit circle. Multiplying back by 9
            // gives roughly pixels vertically, while at the left and right ends the edge fades
            // over about 40 / 9 = 4.4 pixels.
            const glm::vec2 q = (p - glm::vec2(45, 34)) / glm::vec2(40, 9);
            return (glm::length(q) - 1.0f) * 9.0f;
        });
        t = c.Texture("CreateBackdrop");
    }
    return t;
}

}  // namespace velk::customize
