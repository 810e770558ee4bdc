/*
 * Turns each root canvas into a list of textured polygons for the screen pass, and rebuilds that
 * list only when what the canvas shows has changed. Install registers Collect, which picks the
 * canvases of the current pass, runs layout and asks ListFor for their lists. There a Builder
 * first walks the hierarchy, gathering items and hashing what they show, and then builds only if
 * the hash differs from the stored one. Build reads the items Walk left behind, so Walk must come
 * first. Lists, text layouts and fonts stay in a shared State between passes.
 */
#include "velk/ui/CanvasRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "TextLayout.h"
#include "velk/core/BasicComponents.h"
#include "velk/core/GameObject.h"
#include "velk/log/Log.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/Image.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Sprite.h"
#include "velk/ui/Text.h"

namespace velk {

namespace {

// FNV-1a over the bytes of what an element shows.
struct Hasher {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    // Hashes the raw bytes of the value, so a pointer counts by its address. Types with padding or
    // with content held elsewhere need their own overload, as ScreenClip and std::string have.
    template <class T>
    void Add(const T& v) {
        Bytes(&v, sizeof v);
    }
    void Add(const ScreenClip& c) {
        Add(c.enabled ? 1 : 0);
        Add(glm::vec4(c.x, c.y, c.width, c.height));
    }
    void Add(bool b) { Add(b ? 1 : 0); }
    void Add(const std::string& s) {
        // The length goes in first, so the end of the string is part of the hash and its last
        // characters cannot pass for the start of the next value.
        Add(s.size());
        Bytes(s.data(), s.size());
    }
};

// What the walk found for one drawn graphic.
struct Item {
    Graphic* graphic = nullptr;
    uint64_t id = 0;
    glm::mat4 matrix{1.0f};  // element space to canvas pixels
    Rect rect;
    glm::vec4 color{1.0f};
    ScreenClip clip;
    // Hash of what the text layout depends on; stays 0 for graphics that are not text.
    uint64_t textKey = 0;
    Font* font = nullptr;
};

// A finished layout together with the textKey it was made for.
struct TextCache {
    uint64_t key = 0;
    TextLayoutResult layout;
};

// What is kept for one root canvas from one pass to the next.
struct Entry {
    Ref<Canvas> canvas;
    ScreenDrawList list;
    uint64_t signature = 0;
    // Needed beside the signature, because any value, 0 included, is a possible hash.
    bool built = false;
    // Refilled by every Walk. The items hold raw pointers to graphics and fonts, so they are meant
    // for the Build that follows directly.
    std::vector<Item> items;
    std::unordered_map<uint64_t, TextCache> texts;
    std::unordered_map<uint64_t, std::shared_ptr<Font>> fonts;  // keeps the drawn fonts alive
};

// Shared by all canvases. The two logged sets make a warning appear once per image or per
// character instead of at every rebuild.
struct State {
    std::unordered_map<uint64_t, Entry> entries;
    uint64_t rebuilds = 0;
    std::unordered_set<uint64_t> loggedSprites;
    std::unordered_set<char32_t> loggedGlyphs;
    bool installed = false;
};
State& S() {
    static State s;
    return s;
}

// Passed down the hierarchy and copied at each object, so changes made for one child do not reach
// its siblings.
struct WalkState {
    Rect rect;           // nearest RectTransform above: its rectangle
    glm::mat4 matrix;    // and its space to canvas pixels
    float alpha = 1.0f;  // CanvasGroup alphas multiplied
    ScreenClip clip;     // RectMask2D rectangles intersected, screen pixels
};

// A clip that is not enabled sets no limit, so the other one wins. Rectangles that do not meet
// give an enabled clip of zero size, which hides everything: spans 0 to 100 and 150 to 200 give x
// = 150 and width max(0, 100 - 150) = 0.
ScreenClip Intersect(const ScreenClip& a, const ScreenClip& b) {
    if (!a.enabled) return b;
    if (!b.enabled) return a;
    ScreenClip c;
    c.enabled = true;
    c.x = std::max(a.x, b.x);
    c.y = std::max(a.y, b.y);
    c.width = std::max(0.0f, std::min(a.x + a.width, b.x + b.width) - c.x);
    c.height = std::max(0.0f, std::min(a.y + a.height, b.y + b.height) - c.y);
    return c;
}

class Builder {
public:
    Builder(Entry& e, Canvas& canvas) : _e(e), _canvas(canvas) {
        _scale = canvas.scaleFactor();
        _view = canvas.screenSize();
    }

    // Walks the canvas, collects the items and returns the signature of what it shows.
    uint64_t Walk() {
        _e.items.clear();
        _hash = Hasher{};
        // Scale and view size count too, so resizing the screen causes a rebuild even when no
        // element changed.
        _hash.Add(_scale);
        _hash.Add(_view);
        GameObject* root = _canvas.gameObject();
        const glm::vec2 size = _view / _scale;
        WalkState st;
        // The root rectangle is centred on the origin, and the matrix moves its lower corner to
        // (0, 0). For 800x600 units it starts at (-400, -300) and is shifted by (400, 300).
        st.rect = Rect{-size.x * 0.5f, -size.y * 0.5f, size.x, size.y};
        st.matrix = glm::translate(glm::mat4(1.0f), glm::vec3(size * 0.5f, 0.0f));
        // The root's own RectTransform is passed over, since its rectangle is the whole canvas by
        // definition.
        Visit(*root, st, true);
        return _hash.h;
    }

    void Build() {
        ScreenDrawList& list = _e.list;
        list.Clear();
        list.viewSize = _view;
        Camera* cam = _canvas.renderCamera();
        // A distance of -1 marks a list without a camera. Camera distances are held at 0 or more,
        // so the two cannot be confused.
        list.planeDistance = cam ? std::max(0.0f, _canvas.planeDistance) : -1.0f;
        // Graphics found by the last Walk. Text layouts of others are dropped further down, so the
        // cache does not grow as elements come and go.
        std::unordered_set<uint64_t> live;
        for (const Item& it : _e.items) live.insert(it.id);
        for (size_t index : DrawOrder()) {
            Item& it = _e.items[index];
            if (auto* image = dynamic_cast<Image*>(it.graphic)) {
                EmitImage(*image, it);
            } else if (auto* raw = dynamic_cast<RawImage*>(it.graphic)) {
                EmitRect(raw->texture, it, raw->uvRect);
            } else if (auto* text = dynamic_cast<Text*>(it.graphic)) {
                EmitText(*text, it);
            }
        }
        for (auto it = _e.texts.begin(); it != _e.texts.end();)
            it = live.count(it->first) ? std::next(it) : _e.texts.erase(it);
        for (auto& [id, font] : _e.fonts) font->FlushAtlas();
        ++S().rebuilds;
    }

private:
    // Batching: elements go in layers. An element's layer is one above every earlier element
    // it overlaps that draws with another texture or clip (the same layer as one that shares
    // both), so inside a layer nothing of different textures overlaps and the elements can be
    // grouped by texture without changing the picture. The order is layer, then the first
    // appearance of the texture and clip, then hierarchy order.
    std::vector<size_t> DrawOrder() {
        const size_t n = _e.items.size();
        struct Key {
            const void* texture;
            ScreenClip clip;
            glm::vec2 lo, hi;
            int layer = 0;
            size_t material = 0;
        };
        std::vector<Key> keys(n);
        std::vector<std::pair<const void*, ScreenClip>> materials;
        for (size_t i = 0; i < n; ++i) {
            Item& it = _e.items[i];
            Key& k = keys[i];
            // Has to name the same texture the Emit methods draw with, or overlapping elements
            // could be grouped in the wrong order.
            k.texture = TextureOf(it);
            k.clip = it.clip;
            Rect local = it.rect;
            if (auto* text = dynamic_cast<Text*>(it.graphic)) local = TextBounds(*text, it);
            // Starts inside out, so the first corner sets both bounds.
            k.lo = glm::vec2(1e30f);
            k.hi = glm::vec2(-1e30f);
            const glm::vec2 corners[4] = {local.min(),
                                          {local.x, local.y + local.height},
                                          local.max(),
                                          {local.x + local.width, local.y}};
            for (const auto& c : corners) {
                const glm::vec2 s = ToScreen(it.matrix, c);
                k.lo = glm::min(k.lo, s);
                k.hi = glm::max(k.hi, s);
            }
            // Numbers each texture and clip pair by first appearance; the sort uses that number
            // within a layer.
            size_t m = 0;
            while (m < materials.size() &&
                   !(materials[m].first == k.texture && materials[m].second == k.clip))
                ++m;
            if (m == materials.size()) materials.emplace_back(k.texture, k.clip);
            k.material = m;
            for (size_t j = 0; j < i; ++j) {
                const Key& o = keys[j];
                // The comparisons are strict, so elements that merely share an edge do not count
                // as overlapping and can stay in one layer.
                const bool overlap =
                    k.lo.x < o.hi.x && o.lo.x < k.hi.x && k.lo.y < o.hi.y && o.lo.y < k.hi.y;
                if (overlap)
                    k.layer = std::max(k.layer, o.layer + (o.material == k.material ? 0 : 1));
            }
        }
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        // Stable, because items of the same layer and material may overlap and must then keep
        // their hierarchy order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (keys[a].layer != keys[b].layer) return keys[a].layer < keys[b].layer;
            return keys[a].material < keys[b].material;
        });
        return order;
    }

    // What an element draws with: the texture of its quads (null for plain colour).
    const void* TextureOf(const Item& it) {
        if (auto* image = dynamic_cast<Image*>(it.graphic)) {
            const auto& s = image->activeSprite();
            return s ? s->texture.get() : nullptr;
        }
        if (auto* raw = dynamic_cast<RawImage*>(it.graphic)) return raw->texture.get();
        if (it.font) return it.font->atlas().get();
        return nullptr;
    }

    // The glyphs' extent in the element's space (the text may run past its rectangle).
    Rect TextBounds(Text& text, const Item& it) {
        const TextLayoutResult& layout = Layout(text, it);
        // Without glyphs there is no first quad to start from, so the bounds shrink to a point.
        if (layout.quads.empty()) return Rect{it.rect.x, it.rect.y, 0.0f, 0.0f};
        glm::vec2 lo = layout.quads[0].min, hi = layout.quads[0].max;
        for (const GlyphQuad& q : layout.quads) {
            lo = glm::min(lo, q.min);
            hi = glm::max(hi, q.max);
        }
        return Rect{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
    }

    // Works out the rectangle, matrix, alpha and clip of one object from those of its parent,
    // collects its graphics and then goes down. An object's own graphics are collected before its
    // children, so children are drawn over it.
    void Visit(GameObject& go, const WalkState& parent, bool isRoot) {
        if (!go.activeSelf()) return;
        WalkState st = parent;
        // Objects without a RectTransform hand on the parent's rectangle and matrix unchanged;
        // their own position, rotation and scale are not used.
        auto* rt = isRoot ? nullptr : go.GetComponent<RectTransform>();
        if (rt) {
            const glm::vec2 psize = parent.rect.size();
            // The share of the parent between the anchors plus a fixed amount. With anchors 0 and
            // 1, a parent 200 wide and a sizeDelta of -20, the element is 180 wide.
            const glm::vec2 size = (rt->anchorMax - rt->anchorMin) * psize + rt->sizeDelta;
            // The pivot is the origin of the element's space, which makes the rotation and scale
            // below turn and grow around it. A width of 180 with a pivot of 0.5 runs from -90 to
            // 90.
            st.rect = Rect{-rt->pivot.x * size.x, -rt->pivot.y * size.y, size.x, size.y};
            const glm::vec2 aMin = parent.rect.min() + rt->anchorMin * psize;
            const glm::vec2 aMax = parent.rect.min() + rt->anchorMax * psize;
            // The position comes from the anchors and anchoredPosition; the Transform supplies
            // only rotation and scale.
            const glm::vec2 p = aMin + (aMax - aMin) * rt->pivot + rt->anchoredPosition;
            const Transform* t = go.transform();
            st.matrix = parent.matrix * glm::translate(glm::mat4(1.0f), glm::vec3(p, 0.0f)) *
                        glm::mat4_cast(t->localRotation()) *
                        glm::scale(glm::mat4(1.0f), t->localScale());
        }
        for (auto* g : go.GetComponents<CanvasGroup>())
            if (g->enabled()) st.alpha *= std::clamp(g->alpha, 0.0f, 1.0f);
        // An invisible subtree leaves no items and adds nothing to the hash, so changes inside it
        // cause no rebuild until it can be seen.
        if (st.alpha <= 0.0f) return;
        if (auto* mask = go.GetComponent<RectMask2D>(); mask && mask->enabled()) {
            ScreenClip c;
            c.enabled = true;
            // The clip is an upright rectangle, so a rotated mask clips to the box around its four
            // corners.
            glm::vec2 lo(1e30f), hi(-1e30f);
            const Rect& r = st.rect;
            const glm::vec2 corners[4] = {{r.x, r.y},
                                          {r.x, r.y + r.height},
                                          {r.x + r.width, r.y + r.height},
                                          {r.x + r.width, r.y}};
            for (const auto& q : corners) {
                glm::vec2 s = glm::vec2(st.matrix * glm::vec4(q, 0.0f, 1.0f)) * _scale;
                lo = glm::min(lo, s);
                hi = glm::max(hi, s);
            }
            c.x = lo.x;
            c.y = lo.y;
            c.width = hi.x - lo.x;
            c.height = hi.y - lo.y;
            // Intersected with the clip from above, so an inner mask can narrow the visible area
            // but not widen it. Set before the graphics are collected, so it also clips those on
            // the mask's own object.
            st.clip = Intersect(parent.clip, c);
        }
        for (auto* g : go.GetComponents<Graphic>())
            if (g->enabled()) Collect(*g, st);
        for (Transform* child : go.transform()->children()) {
            // A canvas of its own below this one draws in its own list.
            auto* nested = child->gameObject()->GetComponent<Canvas>();
            if (nested && nested->enabled() && nested->overrideSorting) continue;
            Visit(*child->gameObject(), st, false);
        }
    }

    // Records one graphic and hashes what its polygons depend on. A property that changes the
    // drawing must be added here as well, or the old list stays in use after it changes.
    void Collect(Graphic& g, const WalkState& st) {
        Item it;
        it.graphic = &g;
        it.id = g.instanceId();
        it.matrix = st.matrix;
        it.rect = st.rect;
        it.color = g.color * g.stateColor;
        it.color.a *= st.alpha;
        it.clip = st.clip;
        _hash.Add(it.id);
        _hash.Add(it.matrix);
        _hash.Add(it.rect);
        _hash.Add(it.color);
        _hash.Add(it.clip);
        if (auto* image = dynamic_cast<Image*>(&g)) {
            const Sprite* s = image->activeSprite().get();
            _hash.Add(s);
            if (s) {
                _hash.Add(s->texture.get());
                // A sprite whose picture becomes available later changes the hash here, and the
                // image appears at the next pass.
                _hash.Add(s->HasPixels());
                _hash.Add(s->rect);
                _hash.Add(s->border);
                // EmitSliced divides the borders by the texture size, so a new size means new uvs.
                if (s->texture) _hash.Add(glm::ivec2(s->texture->width(), s->texture->height()));
            }
            _hash.Add(image->type);
            _hash.Add(image->fillMethod);
            _hash.Add(image->fillOrigin);
            _hash.Add(image->fillAmount());
            _hash.Add(image->fillCenter);
        } else if (auto* raw = dynamic_cast<RawImage*>(&g)) {
            // Only the address counts, so new pixels in the same texture cause no rebuild.
            _hash.Add(raw->texture.get());
            _hash.Add(raw->uvRect);
        } else if (auto* text = dynamic_cast<Text*>(&g)) {
            Font* font = text->font ? text->font.get() : Font::Default().get();
            it.font = font;
            // Separate from the canvas hash and without colour or matrix. Text that moves or fades
            // rebuilds the list but keeps its layout.
            Hasher k;
            k.Add(text->text);
            k.Add(font);
            // The quads of a layout hold atlas uvs, so another atlas generation calls for a new
            // layout.
            k.Add(font ? font->atlasGeneration() : 0);
            k.Add(text->fontSize);
            k.Add(text->alignment);
            k.Add(text->wrap);
            k.Add(text->verticalOverflow);
            k.Add(text->lineSpacing);
            k.Add(text->resizeTextForBestFit);
            k.Add(text->resizeTextMinSize);
            k.Add(text->resizeTextMaxSize);
            k.Add(it.rect);
            k.Add(_scale);
            it.textKey = k.h;
            _hash.Add(it.textKey);
        }
        _e.items.push_back(it);
    }

    // The matrix yields canvas units and the scale turns them into screen pixels. Depth is
    // dropped, so an element turned out of the plane looks narrower but gets no perspective.
    glm::vec2 ToScreen(const glm::mat4& m, glm::vec2 p) const {
        return glm::vec2(m * glm::vec4(p, 0.0f, 1.0f)) * _scale;
    }

    // One quad of element space [min, max] with uv (u0, v0, u1, v1).
    void Quad(const std::shared_ptr<Texture>& tex, const Item& it, glm::vec2 min, glm::vec2 max,
              glm::vec4 uv, bool snap = false) {
        // Zero-sized quads are normal input: a sliced sprite without a left border has an empty
        // first column.
        if (max.x <= min.x || max.y <= min.y) return;
        glm::vec2 p[4] = {ToScreen(it.matrix, min), ToScreen(it.matrix, {min.x, max.y}),
                          ToScreen(it.matrix, max), ToScreen(it.matrix, {max.x, min.y})};
        // Zero off-diagonal terms mean the element is not rotated in the plane; snapping a turned
        // quad would not align its pixels anyway.
        if (snap && it.matrix[0][1] == 0.0f && it.matrix[1][0] == 0.0f) {
            // Glyph bitmaps land on whole pixels, so text stays sharp.
            const glm::vec2 d = glm::round(p[0]) - p[0];
            for (auto& q : p) q += d;
        }
        ScreenVertex v[4];
        // Same corner order as p: min, upper left, max, lower right.
        const glm::vec2 uvs[4] = {{uv.x, uv.y}, {uv.x, uv.w}, {uv.z, uv.w}, {uv.z, uv.y}};
        for (int i = 0; i < 4; ++i) v[i] = ScreenVertex{p[i], uvs[i], it.color};
        _e.list.AddPolygon(tex, it.clip, v);
    }

    void EmitRect(const std::shared_ptr<Texture>& tex, const Item& it, const Rect& uv) {
        Quad(tex, it, it.rect.min(), it.rect.max(),
             glm::vec4(uv.x, uv.y, uv.x + uv.width, uv.y + uv.height));
    }

    // Chooses the shape for the image type. An image without a sprite has no texture and shows its
    // plain colour; a sprite without pixels draws nothing.
    void EmitImage(Image& image, const Item& it) {
        const std::shared_ptr<Sprite>& sprite = image.activeSprite();
        std::shared_ptr<Texture> tex;
        Rect uv{0, 0, 1, 1};
        if (sprite) {
            if (!sprite->HasPixels()) {
                if (S().loggedSprites.insert(it.id).second)
                    log::Warning("UI: the sprite of " + image.gameObject()->name() +
                                 " has no picture; the image draws nothing");
                return;
            }
            tex = sprite->texture;
            uv = sprite->uvRect();
        }
        const glm::vec4 uv4(uv.x, uv.y, uv.x + uv.width, uv.y + uv.height);
        const Rect& r = it.rect;
        // Slicing needs the sprite's borders, so without a sprite a sliced image goes on to the
        // plain quad below.
        if (image.type == Image::Type::Sliced && sprite) {
            EmitSliced(tex, *sprite, image.fillCenter, it, uv4);
            return;
        }
        if (image.type != Image::Type::Filled || image.fillAmount() >= 1.0f) {
            Quad(tex, it, r.min(), r.max(), uv4);
            return;
        }
        const float f = image.fillAmount();
        if (f <= 0.0f) return;
        const bool fromEnd = image.fillOrigin == Image::Origin::End;
        if (image.fillMethod == Image::FillMethod::Horizontal) {
            // Rectangle and uv are cut by the same share, so the picture is revealed rather than
            // squeezed. At 0.25 a 200 wide image shows 50 units and the first quarter of its
            // texture.
            const float w = r.width * f, du = (uv4.z - uv4.x) * f;
            if (!fromEnd)
                Quad(tex, it, r.min(), {r.x + w, r.y + r.height},
                     {uv4.x, uv4.y, uv4.x + du, uv4.w});
            else
                Quad(tex, it, {r.x + r.width - w, r.y}, r.max(), {uv4.z - du, uv4.y, uv4.z, uv4.w});
            return;
        }
        if (image.fillMethod == Image::FillMethod::Vertical) {
            const float h = r.height * f, dv = (uv4.w - uv4.y) * f;
            if (!fromEnd)
                Quad(tex, it, r.min(), {r.x + r.width, r.y + h}, {uv4.x, uv4.y, uv4.z, uv4.y + dv});
            else
                Quad(tex, it, {r.x, r.y + r.height - h}, r.max(),
                     {uv4.x, uv4.w - dv, uv4.z, uv4.w});
            return;
        }
        EmitRadial(tex, it, uv4, f);
    }

    // Clockwise from the top: a fan from the centre over the rectangle's outline up to the
    // filled angle.
    void EmitRadial(const std::shared_ptr<Texture>& tex, const Item& it, glm::vec4 uv, float f) {
        const Rect& r = it.rect;
        const glm::vec2 c = r.center();
        // Follows the direction until it meets the nearer of the vertical and horizontal edges. At
        // angle 0 the sideways distance counts as 1e30, so the top edge wins and the result is the
        // middle of the top.
        auto point = [&](float angle) {  // 0 at the top, clockwise, on the outline
            const glm::vec2 d(std::sin(angle), std::cos(angle));
            const float sx = std::abs(d.x) > 1e-6f ? (r.width * 0.5f) / std::abs(d.x) : 1e30f;
            const float sy = std::abs(d.y) > 1e-6f ? (r.height * 0.5f) / std::abs(d.y) : 1e30f;
            return c + d * std::min(sx, sy);
        };
        auto vertex = [&](glm::vec2 p) {
            // The position inside the rectangle from 0 to 1, used to blend the uvs. The lower
            // bound avoids dividing by a zero size.
            const glm::vec2 t = (p - r.min()) / glm::max(r.size(), glm::vec2(1e-6f));
            return ScreenVertex{ToScreen(it.matrix, p),
                                {uv.x + (uv.z - uv.x) * t.x, uv.y + (uv.w - uv.y) * t.y},
                                it.color};
        };
        const float end = f * 2.0f * std::numbers::pi_v<float>;
        // Corner angles of the outline, so the fan follows the edges exactly.
        const float corner = std::atan2(r.width, r.height);
        const float stops[4] = {corner, std::numbers::pi_v<float> - corner,
                                std::numbers::pi_v<float> + corner,
                                2.0f * std::numbers::pi_v<float> - corner};
        // At most seven are used: the centre, the top, four corners and the end point.
        ScreenVertex v[8];
        int n = 0;
        v[n++] = vertex(c);
        v[n++] = vertex(point(0.0f));
        // Only corners already passed are added. A half filled square ends at 180 degrees and
        // takes those at 45 and 135, which makes five vertices.
        for (float s : stops)
            if (s < end) v[n++] = vertex(point(s));
        v[n++] = vertex(point(end));
        _e.list.AddPolygon(tex, it.clip, std::span<const ScreenVertex>(v, static_cast<size_t>(n)));
    }

    // Draws a three by three grid in which the corners keep their size, the edges stretch along
    // one axis and the middle along both.
    void EmitSliced(const std::shared_ptr<Texture>& tex, const Sprite& sprite, bool center,
                    const Item& it, glm::vec4 uv) {
        const Rect& r = it.rect;
        glm::vec4 b = sprite.border;  // left, bottom, right, top
        // Borders larger than the rectangle shrink in proportion.
        const float sx = b.x + b.z > r.width && b.x + b.z > 0 ? r.width / (b.x + b.z) : 1.0f;
        const float sy = b.y + b.w > r.height && b.y + b.w > 0 ? r.height / (b.y + b.w) : 1.0f;
        const float xs[4] = {r.x, r.x + b.x * sx, r.x + r.width - b.z * sx, r.x + r.width};
        const float ys[4] = {r.y, r.y + b.y * sy, r.y + r.height - b.w * sy, r.y + r.height};
        const float tw = sprite.texture ? static_cast<float>(sprite.texture->width()) : 1.0f;
        const float th = sprite.texture ? static_cast<float>(sprite.texture->height()) : 1.0f;
        // The uvs use the full border, not the shrunken one, so a squeezed corner still shows its
        // whole picture.
        const float us[4] = {uv.x, uv.x + b.x / tw, uv.z - b.z / tw, uv.z};
        const float vs[4] = {uv.y, uv.y + b.y / th, uv.w - b.w / th, uv.w};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                if (i == 1 && j == 1 && !center) continue;
                Quad(tex, it, {xs[i], ys[j]}, {xs[i + 1], ys[j + 1]},
                     {us[i], vs[j], us[i + 1], vs[j + 1]});
            }
    }

    // The element's text layout, cached until what it depends on changes.
    const TextLayoutResult& Layout(Text& text, const Item& it) {
        // Static, so the reference returned for a text without a font outlives the call.
        static const TextLayoutResult kEmpty;
        Font* font = it.font;
        if (!font) return kEmpty;
        TextCache& cache = _e.texts[it.id];
        // A used font size of 0 counts as not laid out, whatever the key says.
        if (cache.key != it.textKey || cache.layout.fontSizeUsed == 0) {
            TextLayoutInput in;
            in.text = &text.text;
            in.fontSize = text.fontSize;
            in.scale = _scale;
            in.rect = it.rect;
            in.alignment = text.alignment;
            in.wrap = text.wrap;
            in.verticalOverflow = text.verticalOverflow;
            in.lineSpacing = text.lineSpacing;
            in.bestFit = text.resizeTextForBestFit;
            in.minSize = text.resizeTextMinSize;
            in.maxSize = text.resizeTextMaxSize;
            LayoutText(*font, in, cache.layout);
            cache.key = it.textKey;
            for (char32_t c : cache.layout.missing)
                if (S().loggedGlyphs.insert(c).second)
                    log::Warning("UI: the font " + font->name() + " has no glyph for U+" + Hex(c) +
                                 "; it draws nothing");
        }
        return cache.layout;
    }

    void EmitText(Text& text, const Item& it) {
        Font* font = it.font;
        if (!font) return;
        const TextLayoutResult& layout = Layout(text, it);
        // The same choice Collect made for the item, this time as a shared pointer. The entry
        // holds on to it, because the item has only a raw one.
        std::shared_ptr<Font> keep = text.font ? text.font : Font::Default();
        _e.fonts[reinterpret_cast<uintptr_t>(font)] = keep;
        const std::shared_ptr<Texture> atlas = font->atlas();
        // The last argument asks for snapping to whole pixels, which pictures do not get.
        for (const GlyphQuad& q : layout.quads) Quad(atlas, it, q.min, q.max, q.uv, true);
    }

    // Padded to at least four digits: the letter é gives 00E9.
    static std::string Hex(char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return buf;
    }

    Entry& _e;
    Canvas& _canvas;
    float _scale = 1.0f;
    glm::vec2 _view{1.0f};
    Hasher _hash;
};

}  // namespace

// Every Canvas calls this when it awakes. The flag keeps Collect registered once; a second
// registration would put the same lists out twice.
void CanvasRenderer::Install() {
    State& s = S();
    if (s.installed) return;
    s.installed = true;
    AddScreenListSource(&CanvasRenderer::Collect);
}

// Returns null for a missing canvas or one that is not a root. The list belongs to the stored
// entry: it stays valid while other canvases are added, but not after Reset or after Collect drops
// the entry.
const ScreenDrawList* CanvasRenderer::ListFor(Canvas* canvas) {
    if (!canvas || !canvas->isRootCanvas()) return nullptr;
    Entry& e = S().entries[canvas->instanceId()];
    e.canvas = canvas;
    Builder b(e, *canvas);
    // The walk runs at every call, since it is what detects changes; only the sorting and the
    // polygons are saved.
    const uint64_t sig = b.Walk();
    if (!e.built || sig != e.signature) {
        b.Build();
        e.signature = sig;
        e.built = true;
    }
    return &e.list;
}

void CanvasRenderer::Collect(const ScreenPassContext& context,
                             std::vector<const ScreenDrawList*>& out) {
    State& s = S();
    // Drops the entries of destroyed canvases, and with them their lists and fonts.
    for (auto it = s.entries.begin(); it != s.entries.end();)
        it = it->second.canvas.get() ? std::next(it) : s.entries.erase(it);
    std::vector<Canvas*> canvases;
    for (Canvas* c : Canvas::RootCanvases()) {
        Camera* cam = c->renderCamera();
        // A canvas with a camera goes out only in that camera's pass, one without a camera only in
        // a screen pass.
        if (cam ? cam == context.camera : context.screen) canvases.push_back(c);
    }
    if (canvases.empty()) return;
    // Must come before ListFor, because the walk reads the sizes and positions that layout sets.
    Canvas::ForceUpdateCanvases();
    for (Canvas* c : canvases)
        if (const ScreenDrawList* l = ListFor(c)) out.push_back(l);
}

uint64_t CanvasRenderer::rebuildCount() {
    return S().rebuilds;
}

// Clears lists and caches, so the next ListFor builds afresh. The registration, the rebuild count
// and the record of logged warnings remain.
void CanvasRenderer::Reset() {
    S().entries.clear();
}

}  // namespace velk
