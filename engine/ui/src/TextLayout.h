#pragma once
// Lays out a Text: UTF-8 decoding, line breaking (at '\n', and when wrapping after spaces or
// between CJK characters), best fit, alignment, and one quad per visible glyph in the element's
// own space (canvas pixels relative to its rectangle's pivot).
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/ui/RectTransform.h"
#include "velk/ui/Text.h"

namespace velk {

class Font;

struct GlyphQuad {
    glm::vec2 min{0.0f};  // element space, canvas pixels
    glm::vec2 max{0.0f};
    glm::vec4 uv{0.0f};  // u0, v0, u1, v1
};

struct TextLayoutInput {
    const std::string* text = nullptr;
    int fontSize = 14;
    float scale = 1.0f;  // screen pixels per canvas pixel: glyphs are rendered at this size
    Rect rect;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Overflow;
    float lineSpacing = 1.0f;
    bool bestFit = false;
    int minSize = 10;
    int maxSize = 40;
};

struct TextLayoutResult {
    std::vector<GlyphQuad> quads;
    int fontSizeUsed = 0;
    int lineCount = 0;
    /// Characters the font lacks (each once).
    std::vector<char32_t> missing;
};

/// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string DecodeUtf8(const std::string& text);

void LayoutText(Font& font, const TextLayoutInput& in, TextLayoutResult& out);

}  // namespace velk
