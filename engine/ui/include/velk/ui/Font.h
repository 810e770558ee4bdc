#pragma once
// A font for Text: a TrueType/OpenType file (the first face of a collection) rasterised through
// FreeType into a glyph atlas, one texture per font. Glyphs are rendered at whole pixel sizes
// on first use and stay in the atlas; when the atlas is full it grows, and at its largest it
// starts over (atlasGeneration() changes, so cached text is laid out again).
//
// The default font is the packaged one that covers Latin and CJK: the content folder's
// "Fonts/UIFont.ttc" when the content has one, otherwise the system font this build was
// configured with. A font that fails to load falls back to the default font. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/Texture.h"

namespace velk {

class Font {
public:
    struct Glyph {
        glm::vec2 size{0.0f};     // bitmap size in pixels (0 for blanks such as the space)
        glm::vec2 bearing{0.0f};  // from the pen on the baseline to the bitmap's top-left corner
        float advance = 0.0f;     // pen movement in pixels
        glm::vec4 uv{0.0f};       // u0, v0 (bottom), u1, v1 (top) in the atlas
    };
    struct Metrics {
        float ascender = 0.0f;   // above the baseline, pixels
        float descender = 0.0f;  // below the baseline (negative), pixels
        float lineHeight = 0.0f;
    };

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    /// Loads a font file; on failure logs why and returns the default font (null only when the
    /// default font cannot be loaded either).
    static std::shared_ptr<Font> Load(const std::string& path);
    /// A font from file bytes; null when FreeType cannot read them.
    static std::shared_ptr<Font> FromMemory(std::vector<uint8_t> bytes, std::string name);
    /// The packaged font (loaded once); null when it is missing.
    static std::shared_ptr<Font> Default();
    /// Where the default font is looked for, in order.
    static std::vector<std::string> DefaultFontPaths();

    const std::string& name() const { return _name; }
    bool HasCharacter(char32_t c) const;
    /// The glyph of `c` at `pixelSize` (1..256), rendered into the atlas on first use; null when
    /// the font has no such character.
    const Glyph* GetGlyph(char32_t c, int pixelSize);
    Metrics GetMetrics(int pixelSize);

    /// The atlas: white pixels whose alpha is the glyph coverage.
    const std::shared_ptr<Texture2D>& atlas();
    uint64_t atlasGeneration() const { return _generation; }
    /// Copies newly rendered glyphs into the atlas texture (one upload per change).
    void FlushAtlas();

    static constexpr int kMaxPixelSize = 256;

private:
    Font();
    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::string _name;
    uint64_t _generation = 1;
};

}  // namespace velk
