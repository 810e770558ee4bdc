/*
 * Computes avatar, clothing, background and icon textures from formulas, with no image files read.
 * Most painters share one pattern: create a texture filled with a base colour, loop over rows and
 * columns, turn the texel centre into fractions or angles, layer shapes over a running colour c,
 * then write it and call Apply once at the end. Later layers cover or tint earlier ones, so the
 * order of statements inside a loop decides what ends up in front. The only state kept between
 * calls that changes is the layer cache in FaceTexture, which PaintFace fills. ThemedBackground
 * hands some themes to BackgroundPicture and paints the others itself.
 */
#include <algorithm>
#include <cmath>

#include "Content.h"

namespace velk::content {
namespace {
constexpr float kPi = 3.14159265f;
// The clamp lets callers pass an open-ended ramp as t: below 0 gives plain a and above 1 gives
// plain b, instead of colours beyond either end.
glm::vec4 Mix(glm::vec4 a, glm::vec4 b, float t) {
    return glm::mix(a, b, std::clamp(t, 0.0f, 1.0f));
}
// d is a signed distance to the shape's border, negative inside, and edge is the full width of the
// fade, which must not be zero. Soft(d - 7, 6) gives 1 up to d = 4, 0.5 at d = 7 and 0 from d =
// 10.
float Soft(float d, float edge) {
    return std::clamp(0.5f - d / edge, 0.0f, 1.0f);
}  // 1 inside, 0 outside
// Alpha is passed through unscaled, so darkening a colour does not make it see-through.
glm::vec4 Shade(glm::vec4 c, float k) {
    return {c.r * k, c.g * k, c.b * k, c.a};
}
}  // namespace

// A tone added here needs no new cached layers in FaceTexture, which blends any skin colour from
// the same painted pair.
std::vector<SkinTone> SkinTones() {
    return {{"porcelain", {0.98f, 0.86f, 0.78f, 1}},
            {"light", {0.96f, 0.80f, 0.68f, 1}},
            {"tan", {0.85f, 0.63f, 0.47f, 1}},
            {"brown", {0.64f, 0.44f, 0.31f, 1}},
            {"deep", {0.43f, 0.29f, 0.20f, 1}}};
}

std::shared_ptr<Texture2D> SolidTexture(glm::vec4 c, int size) {
    return Texture2D::Create(size, size, c);
}

namespace {
// Paints the face for one skin colour into float pixels.
void PaintFace(const Style& st, glm::vec4 skin, int n, std::vector<glm::vec4>& out) {
    // Sizes the buffer for the index writes below. The layout is row by row, n texels to a row,
    // and FaceTexture reads it back with the same formula.
    out.assign(static_cast<size_t>(n) * static_cast<size_t>(n), skin);
    const glm::vec4 lip =
        st.male ? glm::vec4(0.55f, 0.25f, 0.24f, 1) : glm::vec4(0.78f, 0.26f, 0.33f, 1);
    const glm::vec4 line = glm::vec4(0.28f, 0.12f, 0.12f, 1);
    const glm::vec4 blush = {0.98f, 0.55f, 0.55f, 1};
    const glm::vec4 lash = {0.12f, 0.08f, 0.08f, 1};
    // This is the step in azimuth; a row step is half as large, because n rows span only 180
    // degrees. It sets the fade width of the thin lines, so they stay smooth at any n.
    const float px = 360.0f / static_cast<float>(n);  // degrees per texel
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(n);
            float v = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(n);
            // The square is unwrapped as a sphere: az runs from -180 to 180 with the face centre
            // at 0, and el from 90 on the first row to -90 on the last.
            float az = u * 360.0f - 180.0f, el = v * 180.0f - 90.0f;
            // FaceTexture depends on c staying a linear function of skin. Blend weights may depend
            // on position and style, but a step that branches on the skin colour, clamps c or
            // multiplies it by itself would break the tone blending.
            glm::vec4 c = skin;
            // Soft shading towards the neck and the back of the head.
            c = Mix(c, skin * glm::vec4(0.86f, 0.84f, 0.84f, 1), (-el - 45.0f) / 45.0f);
            // A degree of azimuth covers less of the sphere near the poles. Scaling az differences
            // by this cosine keeps spots round instead of stretched sideways.
            float cosEl = std::cos(el * kPi / 180.0f);
            // Cheeks.
            for (int s = -1; s <= 1; s += 2) {
                // s is -1 or 1 and mirrors the spot, so both cheeks sit 31 degrees from the centre
                // and 15 below the horizon.
                float d = std::hypot((az - s * 31.0f) * cosEl, el + 15.0f);
                c = Mix(c, blush, (st.male ? 0.12f : 0.32f) * Soft(d - 7.0f, 6.0f));
            }
            // Mouth: a smile with a little lower lip.
            if (std::fabs(az) < 14.0f) {
                // t is 0 at the centre of the mouth and 1 at 13 degrees. The curve rises from -27
                // there to -24.4 at t = 1, which lifts the corners into a smile.
                float t = az / 13.0f;
                float curve = -27.0f + 2.6f * t * t;
                float dl = std::fabs(el - curve);
                // The lip hangs below the curve, 3.2 degrees thick in the middle and thinning to
                // nothing at t = 1. Between 13 and 14 degrees the thickness turns negative, so the
                // test fails and no lip is drawn.
                if (!st.male && el < curve && el > curve - 3.2f * (1 - t * t))
                    c = Mix(c, lip, 0.85f);
                if (st.male && el < curve && el > curve - 1.8f * (1 - t * t))
                    c = Mix(c, lip, 0.45f);
                // Drawn after the lip so the dark line stays on top. Its strength falls from full
                // in the middle to half at t = 1.
                c = Mix(c, line, Soft(dl - 0.55f, px * 1.2f) * (1.0f - 0.5f * t * t));
            }
            // Eye lines: an upper lid line around each eye, with a flick for the female avatar.
            for (int s = -1; s <= 1; s += 2) {
                float ex = (az - s * 21.0f) * cosEl, ey = el + 1.0f;
                float r = std::hypot(ex, ey);
                // Multiplying by s flips the left eye, so one range of angles and one flick
                // formula serve both eyes.
                float ang = std::atan2(ey, ex * s);  // 0 outwards, pi/2 up
                // Keeps just the upper arc of the circle, stopping a little short of both corners.
                if (ang > 0.15f && ang < 2.9f) {
                    // The female line thickens from 1.2 degrees towards 2.0 at the outer corner,
                    // where the cosine nears 1; the inner half stays at 1.2 because negative
                    // cosines are cut to 0.
                    float w = st.male ? 0.7f : 1.2f + 0.8f * std::max(0.0f, std::cos(ang));
                    c = Mix(c, lash, Soft(std::fabs(r - 14.2f) - w * 0.5f, px * 1.2f));
                }
                // The flick is a short slanted stroke. At ex * s = 13.5 its centre lies at ey =
                // 6.45 + 4.5 = 10.95, and it climbs 0.45 degrees per degree outwards. The two Soft
                // factors limit its thickness and its length.
                if (!st.male && ex * s > 10.5f && ex * s < 16.5f) {
                    float flick = ey - (12.0f + (ex * s - 12.5f) * 0.9f) * 0.5f;
                    c = Mix(c, lash,
                            Soft(std::fabs(flick - 4.5f) - 0.6f, px) *
                                Soft(std::fabs(ex * s - 13.5f) - 3.0f, px));
                }
            }
            // A touch of colour on the nose.
            c = Mix(c, blush, 0.12f * Soft(std::hypot(az * cosEl, el + 11.0f) - 4.0f, 4.0f));
            out[static_cast<size_t>(y) * static_cast<size_t>(n) + static_cast<size_t>(x)] = c;
        }
}
}  // namespace

// Returns a new texture on each call; only the two painted layers are reused, so a further tone at
// the same size skips PaintFace.
std::shared_ptr<Texture2D> FaceTexture(const Style& st, glm::vec4 skin, int n) {
    // Every step of the painting is linear in the skin colour, so the face is painted twice
    // per style (skin black and white) and any tone is a blend of the two.
    struct Layers {
        // male and n form the cache key, which is enough while male is the one Style field
        // PaintFace reads. Any other field it starts to use must be added here and to the lookup,
        // or faces of different styles would share layers.
        bool male;
        int n;
        std::vector<glm::vec4> zero, one;
    };
    static std::vector<Layers> cache;
    Layers* l = nullptr;
    for (auto& c : cache)
        if (c.male == st.male && c.n == n) l = &c;
    if (!l) {
        cache.push_back({st.male, n, {}, {}});
        // The pointer is taken after push_back because growing the vector can move its elements.
        // For the same reason it must not be kept beyond this call.
        l = &cache.back();
        PaintFace(st, glm::vec4(0, 0, 0, 1), n, l->zero);
        PaintFace(st, glm::vec4(1, 1, 1, 1), n, l->one);
    }
    auto t = Texture2D::Create(n, n, skin);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(n) + static_cast<size_t>(x);
            // At a female cheek centre the red layers hold 0.3136 for black skin and 0.9936 for
            // white. Skin red 0.85 gives 0.3136 + 0.68 * 0.85 = 0.8916, the same as painting that
            // tone directly. Where nothing was painted the layers are 0 and 1, and the skin colour
            // comes out unchanged.
            glm::vec4 c = l->zero[i] + (l->one[i] - l->zero[i]) * glm::vec4(glm::vec3(skin), 0.0f);
            c.a = 1.0f;
            t->SetPixel(x, y, c);
        }
    t->Apply();
    return t;
}

// Pattern numbers wrap, so 7 draws the same stripes as 1. Colour a is the ground and b the print.
std::shared_ptr<Texture2D> PatternTexture(int pattern, glm::vec4 a, glm::vec4 b, int n) {
    auto t = Texture2D::Create(n, n, a);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(n),
                  v = (static_cast<float>(y) + 0.5f) / static_cast<float>(n);
            // m is the share of the print colour b at this texel.
            float m = 0;
            switch (pattern % 6) {
                case 0:
                    m = 0;
                    break;  // plain
                case 1:
                    // Eight periods down the cloth, each with 35 percent print. At n = 64 a period
                    // is 8 rows, of which the first 3 are coloured.
                    m = std::fmod(v * 8.0f, 1.0f) < 0.35f ? 1.0f : 0.0f;
                    break;  // stripes
                case 2:
                    m = std::hypot(std::fmod(u * 6, 1.0f) - 0.5f, std::fmod(v * 6, 1.0f) - 0.5f) <
                                0.2f
                            ? 1.0f
                            : 0.0f;
                    break;  // dots
                case 3:
                    // The parity of column plus row alternates the squares. Six is even, so the
                    // checks also continue correctly when the texture repeats.
                    m = ((static_cast<int>(u * 6) + static_cast<int>(v * 6)) % 2) ? 1.0f : 0.0f;
                    break;  // checks
                case 4:
                    // The whole number of periods along u and v makes the slanted bands meet at
                    // opposite edges.
                    m = std::fabs(std::fmod(u * 4 + v * 4, 1.0f) - 0.5f) < 0.12f ? 1.0f : 0.0f;
                    break;  // diagonal
                default: {  // a smiley print in the middle of the chest
                    // d is the distance from the face centre. The outline is a ring at 0.16, the
                    // eyes are two dots above the centre, and the mouth is the part of a smaller
                    // ring that lies below v = 0.47.
                    float d = std::hypot(u - 0.5f, v - 0.45f);
                    m = std::fabs(d - 0.16f) < 0.025f ? 1.0f : 0.0f;
                    if (std::hypot(u - 0.44f, v - 0.40f) < 0.025f ||
                        std::hypot(u - 0.56f, v - 0.40f) < 0.025f)
                        m = 1;
                    if (d > 0.07f && d < 0.1f && v > 0.47f) m = 1;
                }
            }
            // A little cloth grain.
            float grain = 0.96f + 0.04f * static_cast<float>(((x * 7 + y * 13) % 5)) / 4.0f;
            glm::vec4 c = Mix(a, b, m);
            // The grain factor takes five steps from 0.96 to 1.00; x = 1, y = 0 gives 7 % 5 = 2
            // and so 0.98. It darkens the colour but leaves alpha alone.
            t->SetPixel(x, y, glm::vec4(glm::vec3(c) * grain, c.a));
        }
    t->Apply();
    return t;
}

std::shared_ptr<Texture2D> IrisTexture(glm::vec4 iris) {
    const int n = 32;
    auto t = Texture2D::Create(n, n, iris);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Here v is flipped, unlike in PatternTexture, so the first row is the pupil end. The
            // rim blend is complete once v drops to about 0.29.
            float u = (static_cast<float>(x) + 0.5f) / n,
                  v = 1.0f - (static_cast<float>(y) + 0.5f) / n;
            // v runs from the pupil centre (1) outwards; a darker rim and a highlight up right.
            glm::vec4 c = Mix(iris * glm::vec4(1.25f, 1.25f, 1.25f, 1),
                              iris * glm::vec4(0.6f, 0.6f, 0.6f, 1), (1 - v) * 1.4f);
            // The highlight is a small block rather than a disc: columns 18 to 21 of the 32, over
            // the part with v above 0.55.
            float hl = std::fabs(u - 0.62f) < 0.07f && v > 0.55f ? 1.0f : 0.0f;
            c = Mix(c, glm::vec4(1.0f), hl * 0.85f);
            // The brightened centre can pass 1, for example 0.9 * 1.25 = 1.125, so the colour is
            // limited before it is stored.
            t->SetPixel(x, y, glm::clamp(c, 0.0f, 1.0f));
        }
    t->Apply();
    return t;
}

std::shared_ptr<Texture2D> HairTexture() {
    const int n = 32;
    auto t = Texture2D::Create(n, n, glm::vec4(1.0f));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The strands are a sine across x with a period of about 3.7 texels, pushed sideways
            // by up to 1.2 texels as y changes so they look wavy. The grey stays between 0.82 and
            // 1.
            float s = 0.82f +
                      0.18f * (0.5f + 0.5f * std::sin(static_cast<float>(x) * 1.7f +
                                                      std::sin(static_cast<float>(y) * 0.3f) * 2));
            t->SetPixel(x, y, glm::vec4(s, s, s, 1));
        }
    t->Apply();
    return t;
}

std::shared_ptr<Texture2D> BackgroundPicture(int index, int w, int h) {
    static const glm::vec4 tops[8] = {{0.45f, 0.72f, 0.96f, 1}, {0.98f, 0.56f, 0.36f, 1},
                                      {0.96f, 0.80f, 0.88f, 1}, {0.06f, 0.08f, 0.25f, 1},
                                      {0.50f, 0.85f, 0.95f, 1}, {0.30f, 0.32f, 0.50f, 1},
                                      {0.80f, 0.93f, 0.80f, 1}, {0.92f, 0.92f, 0.94f, 1}};
    static const glm::vec4 bottoms[8] = {{0.65f, 0.88f, 0.55f, 1}, {0.55f, 0.22f, 0.45f, 1},
                                         {0.98f, 0.95f, 0.80f, 1}, {0.20f, 0.12f, 0.40f, 1},
                                         {0.96f, 0.88f, 0.62f, 1}, {0.12f, 0.12f, 0.18f, 1},
                                         {0.55f, 0.78f, 0.95f, 1}, {0.72f, 0.74f, 0.80f, 1}};
    // Larger numbers wrap round, so 9 paints picture 1. index must not be negative, since i
    // selects directly from both colour tables.
    const int i = index % 8;
    auto t = Texture2D::Create(w, h, tops[i]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                  v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            glm::vec4 c = Mix(tops[i], bottoms[i], v);
            // Multiplying vertical distances by h / w expresses them in picture widths, which
            // keeps discs round. At 100 by 200 a v step of 0.1 is 20 pixels, or 0.2 widths.
            float aspect = static_cast<float>(h) / static_cast<float>(w);
            switch (i) {
                case 0:  // hills and a sun
                    if (v > 0.68f + 0.05f * std::sin(u * 7.0f))
                        c = Mix(glm::vec4(0.42f, 0.72f, 0.35f, 1), glm::vec4(0.3f, 0.6f, 0.3f, 1),
                                (v - 0.7f) * 3);
                    c = Mix(c, glm::vec4(1.0f, 0.93f, 0.55f, 1),
                            Soft(std::hypot(u - 0.78f, (v - 0.18f) * aspect) - 0.09f, 0.01f));
                    break;
                case 1:  // sunset bands
                    c = Mix(c, glm::vec4(1.0f, 0.85f, 0.45f, 1),
                            Soft(std::hypot(u - 0.5f, (v - 0.62f) * aspect) - 0.18f, 0.01f));
                    // Comes after the sun, whose centre lies on this same horizon, so its lower
                    // half shows only faintly through the dark ground.
                    if (v > 0.62f) c = Mix(c, glm::vec4(0.25f, 0.12f, 0.3f, 1), 0.7f);
                    break;
                case 2:  // polka dots
                    // Six cells fit across the width, and aspect makes the cells square, so the
                    // dots stay round at any picture shape.
                    if (std::hypot(std::fmod(u * 6, 1.0f) - 0.5f,
                                   std::fmod(v * 6 * aspect, 1.0f) - 0.5f) < 0.18f)
                        c = Mix(c, glm::vec4(1.0f, 1.0f, 1.0f, 1), 0.6f);
                    break;
                case 3: {  // stars
                    // Mixing the pixel position into a number scatters stars without a random
                    // generator, so the same size gives the same sky each time. Unsigned
                    // arithmetic matters here: the products overflow, and unsigned overflow wraps
                    // in a defined way.
                    unsigned hsh =
                        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
                    if ((hsh % 997) == 0) c = glm::vec4(1.0f);
                    // The moon is blended after the stars so none shine through its disc.
                    c = Mix(c, glm::vec4(0.95f, 0.95f, 0.8f, 1),
                            Soft(std::hypot(u - 0.25f, (v - 0.2f) * aspect) - 0.07f, 0.01f));
                    break;
                }
                case 4:  // beach: sea and sand
                    // The sea colour shifts within a short band and is constant from v = 0.675.
                    // The sand follows because its wavy edge has to cover the sea.
                    if (v > 0.55f)
                        c = Mix(glm::vec4(0.2f, 0.55f, 0.8f, 1), glm::vec4(0.3f, 0.7f, 0.85f, 1),
                                (v - 0.55f) * 8);
                    if (v > 0.7f + 0.02f * std::sin(u * 20)) c = glm::vec4(0.96f, 0.87f, 0.65f, 1);
                    break;
                case 5: {  // city skyline
                    // floor gives one value per twelfth of the width, hence a flat roof per
                    // building. Roofs lie between v = 0.45 and 0.70, and a smaller value is a
                    // taller building.
                    float bh = 0.45f + 0.25f * std::fabs(std::sin(std::floor(u * 12) * 1.7f));
                    if (v > bh) {
                        c = glm::vec4(0.1f, 0.1f, 0.16f, 1);
                        // The first two tests cut a fine grid of windows, five across each
                        // building. The third uses whole-number blocks of 5 by 8 pixels to light
                        // about a third of them, so the lit pattern changes with the picture size.
                        if (std::fmod(u * 60, 1.0f) < 0.35f && std::fmod(v * 80, 1.0f) < 0.4f &&
                            ((x / 5 + y / 8) % 3) == 0)
                            c = glm::vec4(0.98f, 0.86f, 0.45f, 1);
                    }
                    break;
                }
                case 6:  // soft diagonal stripes
                    // A stripe period is 0.2 of the width, and the lighter part fills 0.06 of it,
                    // or 30 percent.
                    if (std::fmod(u + v * aspect, 0.2f) < 0.06f) c = Mix(c, glm::vec4(1.0f), 0.35f);
                    break;
                default:  // studio floor
                    if (v > 0.75f) c = Mix(c, glm::vec4(0.6f, 0.6f, 0.66f, 1), 0.5f);
            }
            t->SetPixel(x, y, c);
        }
    t->Apply();
    return t;
}

// An unknown theme name is not an error: it keeps the grey gradient and gets the studio floor, the
// same look as picture 7.
std::shared_ptr<Texture2D> ThemedBackground(const std::string& theme, int w, int h) {
    // Themes the older numbered pictures already draw.
    if (theme == "beach") return BackgroundPicture(4, w, h);
    if (theme == "city") return BackgroundPicture(5, w, h);
    if (theme == "night") return BackgroundPicture(3, w, h);
    const float aspect = static_cast<float>(h) / static_cast<float>(w);
    glm::vec4 top{0.92f, 0.92f, 0.94f, 1}, bottom{0.72f, 0.74f, 0.80f, 1};
    // The comma joins both assignments into one statement, so the if governs top and bottom
    // together.
    if (theme == "forest") top = {0.62f, 0.84f, 0.92f, 1}, bottom = {0.30f, 0.52f, 0.30f, 1};
    if (theme == "snow") top = {0.70f, 0.80f, 0.92f, 1}, bottom = {0.93f, 0.95f, 0.98f, 1};
    if (theme == "desert") top = {0.98f, 0.80f, 0.55f, 1}, bottom = {0.99f, 0.90f, 0.72f, 1};
    if (theme == "space") top = {0.02f, 0.02f, 0.08f, 1}, bottom = {0.10f, 0.04f, 0.18f, 1};
    auto t = Texture2D::Create(w, h, top);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);  // 0 at the top
            glm::vec4 c = Mix(top, bottom, v);
            const unsigned hsh =
                static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
            if (theme == "forest") {
                // Rows of pine trees: triangles whose width grows downwards, darker in front.
                for (int row = 0; row < 2; ++row) {
                    const float base = row == 0 ? 0.62f : 0.78f, height = row == 0 ? 0.25f : 0.3f;
                    const float cell = row == 0 ? 0.14f : 0.2f;
                    // Position within a tree's cell, from -0.5 to 0.5 with the trunk line at 0.
                    // The second row is shifted by 0.07 so its trees do not line up with those
                    // behind.
                    const float cu = std::fmod(u + row * 0.07f, cell) / cell - 0.5f;
                    // k is 0 at the tip and 1 at the base. In the front row the tip is at 0.48, so
                    // v = 0.63 gives k = 0.5 and a half width of 0.225 of a cell.
                    const float tip = base - height, k = (v - tip) / height;
                    if (k > 0 && k < 1 && std::fabs(cu) < 0.45f * k)
                        c = row == 0 ? glm::vec4(0.22f, 0.45f, 0.28f, 1)
                                     : glm::vec4(0.12f, 0.32f, 0.18f, 1);
                }
                if (v > 0.85f) c = glm::vec4(0.35f, 0.55f, 0.25f, 1);
            } else if (theme == "snow") {
                if (v > 0.62f + 0.04f * std::sin(u * 9.0f))
                    c = Mix(glm::vec4(1, 1, 1, 1), glm::vec4(0.85f, 0.9f, 0.97f, 1),
                            (v - 0.6f) * 2);
                // Tested after the ground is painted, so flakes also fall in front of the snow
                // field.
                if ((hsh % 211) == 0) c = Mix(c, glm::vec4(1, 1, 1, 1), 0.9f);  // flakes
            } else if (theme == "desert") {
                c = Mix(c, glm::vec4(1.0f, 0.95f, 0.7f, 1),
                        Soft(std::hypot(u - 0.3f, (v - 0.22f) * aspect) - 0.1f, 0.01f));
                if (v > 0.6f + 0.06f * std::sin(u * 5.0f + 1.0f))
                    c = glm::vec4(0.93f, 0.72f, 0.45f, 1);
                // The nearer, darker dune overrides the far one wherever both tests hold, so the
                // two must stay in this order.
                if (v > 0.74f + 0.05f * std::sin(u * 7.0f + 3.0f))
                    c = glm::vec4(0.85f, 0.62f, 0.38f, 1);
            } else if (theme == "space") {
                if ((hsh % 499) == 0) c = glm::vec4(1.0f);
                c = Mix(c, glm::vec4(0.85f, 0.45f, 0.3f, 1),
                        Soft(std::hypot(u - 0.72f, (v - 0.25f) * aspect) - 0.12f, 0.01f));
                // Squashing the distance turns a circle into a flat ellipse. At 0.1 it reaches 0.2
                // widths to each side but only about 0.06 up and down, so it sticks out past the
                // planet's radius of 0.12.
                const float ring = std::hypot((u - 0.72f) * 0.5f, (v - 0.25f) * aspect * 1.6f);
                if (std::fabs(ring - 0.1f) < 0.006f) c = glm::vec4(0.95f, 0.85f, 0.6f, 1);
                c = Mix(c, glm::vec4(0.6f, 0.7f, 0.95f, 1),
                        Soft(std::hypot(u - 0.2f, (v - 0.7f) * aspect) - 0.05f, 0.01f));
            } else if (v > 0.75f) {  // studio floor
                c = Mix(c, glm::vec4(0.6f, 0.6f, 0.66f, 1), 0.5f);
            }
            t->SetPixel(x, y, c);
        }
    t->Apply();
    // The name is the requested theme string, even when that string was unknown and the studio
    // picture was painted.
    t->set_name(theme);
    return t;
}

std::shared_ptr<Texture2D> SelfiePicture(int w, int h) {
    auto t = Texture2D::Create(w, h, glm::vec4(0.80f, 0.88f, 0.95f, 1));
    const glm::vec4 skin{0.96f, 0.80f, 0.68f, 1}, hair{0.35f, 0.22f, 0.14f, 1},
        dark{0.12f, 0.08f, 0.08f, 1};
    const glm::vec4 lip{0.80f, 0.30f, 0.35f, 1}, shirt{0.30f, 0.45f, 0.75f, 1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Face-centred coordinates: x right, y down, the face about 0.6 of the width across.
            const float u = ((static_cast<float>(x) + 0.5f) / static_cast<float>(w) - 0.5f) * 2.0f;
            // Both axes are measured in half picture widths, with v = 0 at 45 percent of the
            // height. At 100 by 150 the bottom edge is near 0.55 * 2 * 1.5 = 1.65.
            const float v =
                ((static_cast<float>(y) + 0.5f) / static_cast<float>(h) - 0.45f) * 2.0f * h / w;
            // Starts from the fill colour given to Create, so pixels that no shape touches keep
            // the pale blue backdrop.
            glm::vec4 c = t->GetPixel(x, y);
            const float face = std::hypot(u / 0.62f, v / 0.8f);
            // Shoulders, neck, hair and face are painted from back to front; each test simply
            // overwrites c.
            if (v > 0.75f && std::hypot(u / 1.1f, (v - 1.6f) / 0.9f) < 1) c = shirt;  // shoulders
            if (std::fabs(u) < 0.2f && v > 0.5f && v < 1.0f) c = Shade(skin, 0.92f);  // neck
            if (std::hypot(u / 0.7f, (v + 0.12f) / 0.82f) < 1 && v < 0.1f) c = hair;  // hair behind
            if (face < 1) {
                c = skin;
                // The fringe goes before the loop so that eyes and brows stay visible over it.
                if (v < -0.42f + 0.12f * std::sin(u * 4.0f)) c = hair;  // fringe
                for (float s : {-1.0f, 1.0f}) {
                    const float ex = u - s * 0.25f, ey = v + 0.05f;
                    if (std::hypot(ex / 0.11f, ey / 0.08f) < 1)
                        c = glm::vec4(1, 1, 1, 1);  // eye white
                    // Iris and pupil share one centre and shrink in size, so the larger one has to
                    // be written first.
                    if (std::hypot(ex, ey) < 0.055f) c = glm::vec4(0.30f, 0.20f, 0.12f, 1);  // iris
                    if (std::hypot(ex, ey) < 0.025f) c = dark;
                    // v grows downwards, so the brow lies at ey = -0.19 in the middle and near
                    // -0.16 at its ends, which makes an upward arch.
                    if (std::fabs(ey + 0.16f + 0.03f * std::cos(ex * 12)) < 0.018f &&
                        std::fabs(ex) < 0.13f)
                        c = hair;  // brow
                    if (std::hypot((u - s * 0.36f) / 0.1f, (v - 0.22f) / 0.06f) < 1)
                        c = Mix(c, glm::vec4(0.98f, 0.55f, 0.55f, 1), 0.35f);
                }
                if (std::fabs(u) < 0.03f && v > 0.02f && v < 0.2f) c = Shade(skin, 0.85f);  // nose
                // The curve is at v = 0.42 in the middle and about 0.31 at u = 0.22, so the
                // corners sit higher. The lip fills the strip up to 0.05 above it.
                const float smile = v - (0.42f - 2.2f * u * u);
                if (std::fabs(u) < 0.22f && smile > -0.05f && smile < 0.0f) c = lip;  // smile
            }
            // A thin ring just outside the face ellipse, limited to its lower part, separates the
            // chin from the neck, which has nearly the same colour.
            if (face >= 1 && face < 1.03f && v > -0.2f) c = Shade(skin, 0.8f);  // jaw line
            t->SetPixel(x, y, c);
        }
    t->Apply();
    t->set_name("selfie");
    return t;
}

// label becomes the texture's name and color fills just the glyph. Any kind without its own case,
// 7 included, draws the plain picture rectangle.
std::shared_ptr<Texture2D> IconPicture(const std::string& label, glm::vec4 color, int kind) {
    const int n = 64;
    auto t = Texture2D::Create(n, n, glm::vec4(0, 0, 0, 0));
    unsigned seed = 0;
    for (char ch : label) seed = seed * 31u + static_cast<unsigned char>(ch);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / n - 0.5f,
                  v = (static_cast<float>(y) + 0.5f) / n - 0.5f;
            float d = std::hypot(u, v);
            // Skipped pixels keep the transparent fill, which leaves a round badge in a square
            // texture.
            if (d > 0.48f) continue;
            glm::vec4 c =
                Mix(glm::vec4(0.97f, 0.97f, 0.98f, 1), glm::vec4(0.9f, 0.9f, 0.93f, 1), d * 2);
            bool glyph = false;
            switch (kind) {
                case 0:
                    glyph = v < 0.05f && d < 0.3f && d > 0.12f;
                    break;  // hair: a cap
                case 1:
                    glyph = (std::fabs(u) < 0.12f && v > -0.2f && v < 0.28f) ||
                            (v > -0.2f && v < -0.08f && std::fabs(u) < 0.28f);
                    break;  // top
                case 2:
                    glyph = v > -0.25f && v < 0.3f && std::fabs(u) < 0.2f &&
                            !(std::fabs(u) < 0.04f && v > -0.05f);
                    break;  // pants
                case 3:
                    glyph = std::hypot(u * 1.0f, (v - 0.1f) * 2.2f) < 0.25f;
                    break;  // shoe
                case 4:
                    // A crescent: inside a circle of radius 0.25 but outside a smaller one set
                    // higher up, and only in the lower half.
                    glyph = v > 0.0f && std::hypot(u, v - 0.02f) < 0.25f &&
                            std::hypot(u, v + 0.08f) > 0.2f;
                    break;  // beard
                case 5:
                    glyph = std::fabs(std::hypot(u + 0.15f, v) - 0.1f) < 0.03f ||
                            std::fabs(std::hypot(u - 0.15f, v) - 0.1f) < 0.03f;
                    break;  // glasses
                case 6:
                    // A triangle pointing right: the half height is 0.18 at u = -0.12 and shrinks
                    // to 0.18 - 0.30 * 0.6 = 0 at u = 0.18.
                    glyph = u > -0.12f && u < 0.18f && std::fabs(v) < (0.18f - (u + 0.12f) * 0.6f);
                    break;  // play
                case 8:
                    // 0.7071 turns the difference u - v into the true distance from the diagonal,
                    // so the slash is as thick as the ring.
                    glyph = std::fabs(d - 0.26f) < 0.035f ||
                            (d < 0.26f && std::fabs(u - v) * 0.7071f < 0.035f);
                    break;  // nothing worn: a ring with a slash
                default:
                    glyph = std::fabs(u) < 0.25f && std::fabs(v) < 0.18f;
                    break;  // picture
            }
            if (glyph) c = color;
            // The grey rim is blended last, so it would also tint a glyph that reached the edge.
            if (d > 0.44f) c = Mix(c, glm::vec4(0.75f, 0.75f, 0.8f, 1), 0.6f);
            t->SetPixel(x, y, c);
        }
    t->Apply();
    t->set_name(label);
    (void)seed;
    return t;
}

}  // namespace velk::content
