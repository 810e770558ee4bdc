/*
 * Turns font files into glyphs drawn from an RGBA atlas, rasterising a character at a pixel size
 * when it is first needed. FreeType renders the glyph, and shelf packing places its coverage in a
 * CPU pixel buffer held by Impl. GetGlyph only marks that buffer dirty; FlushAtlas has to run
 * afterwards to carry new pixels into the texture that atlas() returns. A full buffer is doubled
 * once, then emptied and refilled, and _generation counts those refills.
 */
#include "velk/ui/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>

#include "velk/core/Resources.h"
#include "velk/log/Log.h"

#ifndef VELK_UI_SYSTEM_FONT
#define VELK_UI_SYSTEM_FONT ""
#endif

namespace velk {

namespace {
constexpr int kFirstAtlasSize = 1024;
// Twice the first size, so a single Grow reaches it; the buffer then takes 2048 * 2048 * 4 bytes =
// 16 MiB.
constexpr int kLastAtlasSize = 2048;
// Empty pixels to the right of and below a glyph, so filtered sampling at its edge does not pick
// up the neighbour.
constexpr int kPadding = 1;
// Also keeps the byte count well within FT_Long, to which FromMemory casts it.
constexpr size_t kMaxFontBytes = 64u << 20;

// The initialiser runs once, so a failed start is remembered as null and FromMemory then refuses
// all fonts.
FT_Library Library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}
}  // namespace

struct Font::Impl {
    std::vector<uint8_t> bytes;  // FreeType reads the face from here for its whole life
    FT_Face face = nullptr;
    // Size last set on the face; 0 matches no request, because callers clamp to at least 1.
    int currentSize = 0;
    std::unordered_map<uint64_t, Glyph> glyphs;
    // Keys that failed once, so later requests return null without going back to FreeType.
    std::unordered_map<uint64_t, bool> missing;
    std::unordered_map<int, Metrics> metrics;
    // Shelf packing into `pixels` (rows from the top).
    int size = 0;
    // Four bytes a pixel: colour stays white and alpha alone carries the glyph's coverage.
    std::vector<uint8_t> pixels;
    int shelfX = 0, shelfY = 0, shelfHeight = 0;
    bool dirty = false;
    std::shared_ptr<Texture2D> texture;

    ~Impl() {
        // The destructor body runs before members are destroyed, so `bytes` still exists while
        // FreeType closes the face.
        if (face) FT_Done_Face(face);
    }
    bool SetSize(int px) {
        if (currentSize == px) return true;
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
        currentSize = px;
        return true;
    }
    // Clearing `glyphs` destroys the entries that GetGlyph has handed out pointers to.
    void ResetAtlas(int newSize) {
        size = newSize;
        pixels.assign(static_cast<size_t>(size) * size * 4, 0);
        for (size_t i = 0; i < pixels.size(); i += 4)
            pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
        shelfX = shelfY = shelfHeight = 0;
        glyphs.clear();
        dirty = true;
    }
    void Grow() {
        // Keeps what is placed: the old atlas becomes the top-left quarter of the new one.
        const int old = size;
        std::vector<uint8_t> prev = std::move(pixels);
        const int newSize = old * 2;
        pixels.assign(static_cast<size_t>(newSize) * newSize * 4, 0);
        for (size_t i = 0; i < pixels.size(); i += 4)
            pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
        // Copied row by row because the new rows are twice as long.
        for (int y = 0; y < old; ++y)
            std::copy_n(&prev[static_cast<size_t>(y) * old * 4], static_cast<size_t>(old) * 4,
                        &pixels[static_cast<size_t>(y) * newSize * 4]);
        const float f = static_cast<float>(old) / static_cast<float>(newSize);
        // From 1024 to 2048, f is 0.5: u = 0.5 becomes 0.25, and v = 0.75 (256 pixels below the
        // top) becomes 1 - 0.25 * 0.5 = 0.875, still 256 pixels below the top.
        for (auto& [key, g] : glyphs) {
            g.uv.x *= f;
            g.uv.z *= f;
            // v counts from the bottom: a top-left quarter keeps its distance from the top.
            g.uv.y = 1.0f - (1.0f - g.uv.y) * f;
            g.uv.w = 1.0f - (1.0f - g.uv.w) * f;
        }
        // New shelves start below the old area (its right-hand neighbour stays unused).
        shelfX = 0;
        shelfY = old;
        shelfHeight = 0;
        size = newSize;
        dirty = true;
    }
    // Where a w x h bitmap goes; false when the atlas is full.
    bool Place(int w, int h, int& x, int& y) {
        const int pw = w + kPadding, ph = h + kPadding;
        if (pw > size || ph > size) return false;
        // With size 1024 and shelfX 1010, a glyph 20 wide needs 21 pixels and would end at 1031,
        // so it opens a new shelf below the tallest glyph of this one.
        if (shelfX + pw > size) {
            shelfY += shelfHeight;
            shelfX = 0;
            shelfHeight = 0;
        }
        if (shelfY + ph > size) return false;
        x = shelfX;
        y = shelfY;
        shelfX += pw;
        shelfHeight = std::max(shelfHeight, ph);
        return true;
    }
};

Font::Font() : _impl(std::make_unique<Impl>()) {}
Font::~Font() = default;

// Returns null for empty or oversized input and for faces that cannot be scaled, since glyphs are
// requested at arbitrary pixel sizes. On those late exits `font` goes out of scope and Impl closes
// the face.
std::shared_ptr<Font> Font::FromMemory(std::vector<uint8_t> bytes, std::string name) {
    FT_Library lib = Library();
    if (!lib || bytes.empty() || bytes.size() > kMaxFontBytes) return nullptr;
    std::shared_ptr<Font> font(new Font());
    font->_name = std::move(name);
    Impl& d = *font->_impl;
    // Must move in before the face is opened: FreeType keeps the pointer and does not copy the
    // data.
    d.bytes = std::move(bytes);
    // Face index 0 picks the first face when the data is a font collection.
    if (FT_New_Memory_Face(lib, d.bytes.data(), static_cast<FT_Long>(d.bytes.size()), 0, &d.face) !=
            0 ||
        !d.face || !FT_IS_SCALABLE(d.face)) {
        return nullptr;
    }
    FT_Select_Charmap(d.face, FT_ENCODING_UNICODE);
    d.ResetAtlas(kFirstAtlasSize);
    return font;
}

namespace {
// On failure returns null and sets `why` to a phrase that Load puts after the path in its warning.
std::shared_ptr<Font> LoadFile(const std::string& path, std::string& why) {
    std::string text;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        why = "no such file";
        return nullptr;
    }
    if (!ReadFile(path, text, kMaxFontBytes)) {
        why = "cannot be read (or larger than 64 MiB)";
        return nullptr;
    }
    auto font = Font::FromMemory(std::vector<uint8_t>(text.begin(), text.end()),
                                 std::filesystem::path(path).filename().string());
    if (!font) why = "not a font FreeType can read";
    return font;
}
}  // namespace

// Lists candidates in order of preference, the content directory first; whether they exist is left
// to LoadFile.
std::vector<std::string> Font::DefaultFontPaths() {
    std::vector<std::string> out;
    if (!AppPaths::ContentDirectory().empty())
        out.push_back((std::filesystem::path(AppPaths::ContentDirectory()) / "Fonts" / "UIFont.ttc")
                          .string());
    if (*VELK_UI_SYSTEM_FONT) out.emplace_back(VELK_UI_SYSTEM_FONT);
    return out;
}

// Tries the paths once per process. `tried` makes a failure final, so the error is logged once and
// later calls return null at once.
std::shared_ptr<Font> Font::Default() {
    static std::shared_ptr<Font> font;
    static bool tried = false;
    if (font || tried) return font;
    tried = true;
    for (const auto& path : DefaultFontPaths()) {
        std::string why;
        font = LoadFile(path, why);
        if (font) return font;
    }
    log::Error(
        "UI: no default font could be loaded (looked for Fonts/UIFont.ttc in the content "
        "and " VELK_UI_SYSTEM_FONT "); text draws nothing");
    return nullptr;
}

// Falls back to the shared default, so the result is null only if that fails too. Successful loads
// are not cached here: loading a path twice gives two fonts with separate atlases.
std::shared_ptr<Font> Font::Load(const std::string& path) {
    std::string why;
    if (auto font = LoadFile(path, why)) return font;
    log::Warning("UI: the font " + path + " " + why + "; using the default font");
    return Default();
}

// Index 0 is FreeType's missing glyph. This checks the character map only; GetGlyph can still fail
// to render.
bool Font::HasCharacter(char32_t c) const {
    return _impl->face && FT_Get_Char_Index(_impl->face, c) != 0;
}

Font::Metrics Font::GetMetrics(int pixelSize) {
    pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
    Impl& d = *_impl;
    if (auto it = d.metrics.find(pixelSize); it != d.metrics.end()) return it->second;
    Metrics m;
    if (d.SetSize(pixelSize)) {
        // FreeType reports these in 1/64 pixel units: 1216 / 64 = 19 pixels.
        m.ascender = static_cast<float>(d.face->size->metrics.ascender) / 64.0f;
        m.descender = static_cast<float>(d.face->size->metrics.descender) / 64.0f;
        m.lineHeight = static_cast<float>(d.face->size->metrics.height) / 64.0f;
    }
    d.metrics[pixelSize] = m;
    return m;
}

// Returns null when the glyph cannot be drawn. The pointer survives later insertions, as
// unordered_map keeps its elements in place, but not an atlas reset, so don't hold it across a
// change of _generation.
const Font::Glyph* Font::GetGlyph(char32_t c, int pixelSize) {
    pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
    Impl& d = *_impl;
    // The low nine bits hold the pixel size, which keeps keys distinct for sizes below 512.
    const uint64_t key = (static_cast<uint64_t>(c) << 9) | static_cast<uint64_t>(pixelSize);
    if (auto it = d.glyphs.find(key); it != d.glyphs.end()) return &it->second;
    if (d.missing.count(key)) return nullptr;
    const FT_UInt index = FT_Get_Char_Index(d.face, c);
    if (index == 0 || !d.SetSize(pixelSize) || FT_Load_Glyph(d.face, index, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(d.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        d.missing[key] = true;
        return nullptr;
    }
    const FT_GlyphSlot slot = d.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph g;
    g.advance = static_cast<float>(slot->advance.x) / 64.0f;
    g.bearing =
        glm::vec2(static_cast<float>(slot->bitmap_left), static_cast<float>(slot->bitmap_top));
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    // A blank such as a space skips the atlas but is still cached, because its advance moves the
    // pen.
    if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        int x = 0, y = 0;
        if (!d.Place(w, h, x, y)) {
            if (d.size < kLastAtlasSize) {
                d.Grow();
            } else {
                // Starts over at the small size; glyphs still in use are rendered again on their
                // next request.
                d.ResetAtlas(kFirstAtlasSize);
                ++_generation;
            }
            if (!d.Place(w, h, x, y)) {
                d.missing[key] = true;
                return nullptr;
            }
        }
        for (int row = 0; row < h; ++row) {
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
            uint8_t* dst = &d.pixels[(static_cast<size_t>(y + row) * d.size + x) * 4];
            // Writes alpha only; the reset or Grow has already filled the colour with white.
            for (int col = 0; col < w; ++col) dst[col * 4 + 3] = src[col];
        }
        // Read after Place, since Grow or a reset may have changed the size.
        const float s = static_cast<float>(d.size);
        g.size = glm::vec2(static_cast<float>(w), static_cast<float>(h));
        // Stored as left, bottom, right, top with v counted from the bottom. A 20 x 30 glyph at
        // (0, 0) in a 1024 atlas gets (0, 0.9707, 0.0195, 1).
        g.uv = glm::vec4(x / s, 1.0f - (y + h) / s, (x + w) / s, 1.0f - y / s);
        d.dirty = true;
    }
    return &(d.glyphs[key] = g);
}

// Creates a 1 x 1 placeholder on first use and marks the atlas dirty, so the next flush fills it.
const std::shared_ptr<Texture2D>& Font::atlas() {
    Impl& d = *_impl;
    if (!d.texture) {
        d.texture = std::make_shared<Texture2D>(1, 1);
        d.texture->set_name("FontAtlas " + _name);
        d.dirty = true;
    }
    return d.texture;
}

void Font::FlushAtlas() {
    Impl& d = *_impl;
    atlas();
    if (!d.dirty) return;
    d.texture->SetPixels32(d.size, d.size, d.pixels);
    d.dirty = false;
}

}  // namespace velk
