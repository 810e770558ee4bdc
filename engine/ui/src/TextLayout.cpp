/*
 * Turns UTF-8 text into positioned glyph quads. LayoutText decodes the string, picks a size (by
 * search when best fit is on), breaks the code points into lines, drops lines that do not fit when
 * truncating, and then places the glyphs. Measuring and placing are done in screen pixels, with y
 * growing upwards from the rectangle's bottom, and quads are divided by the scale at the end.
 * BreakLines and the placing loop must take advances from the same font at the same pixel size, or
 * the alignment drifts.
 */
#include "TextLayout.h"

#include <algorithm>
#include <cmath>

#include "velk/ui/Font.h"

namespace velk {

// The lead byte gives the length and top bits, and each continuation byte adds six more: C3 A9
// gives 3, then 3 * 64 + 0x29 = 0xE9. A malformed sequence costs one byte, so decoding resumes at
// the next: E2 82 41 yields two U+FFFD and then 'A'.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        // The length test must come first; it keeps the continuation loop from reading past the
        // end.
        bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

namespace {

// Ideographs, kana, hangul and full-width forms: a line may break before or after any of them.
bool IsCjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}
// Closing punctuation stays with the character before it.
bool NoBreakBefore(char32_t c) {
    switch (c) {
        case U'，':
        case U'。':
        case U'、':
        case U'；':
        case U'：':
        case U'？':
        case U'！':
        case U'）':
        case U'」':
        case U'』':
        case U'》':
        case U'…':
        case U',':
        case U'.':
        case U'!':
        case U'?':
        case U')':
        case U';':
        case U':':
            return true;
        default:
            return false;
    }
}

struct Line {
    size_t begin = 0, end = 0;  // [begin, end) in the code points
    // Leaves out trailing blanks on a wrapped line, but includes them on a line ended by '\n' or
    // by the end of the text.
    float width = 0.0f;         // pixels at the render size
};

// Breaks the text into lines at a render size; widths in pixels.
void BreakLines(Font& font, const std::u32string& cps, int px, float maxWidth, bool wrap,
                std::vector<Line>& lines) {
    lines.clear();
    auto advance = [&](char32_t c) {
        const Font::Glyph* g = font.GetGlyph(c, px);
        return g ? g->advance : 0.0f;
    };
    size_t i = 0;
    const size_t n = cps.size();
    // Runs for i equal to n as well, so that text ending in '\n' gets a last empty line: "a\n"
    // gives two lines.
    while (i <= n) {
        Line line;
        line.begin = i;
        float width = 0.0f;
        size_t lastBreak = std::u32string::npos;  // a line may end before this index
        float widthAtBreak = 0.0f;
        size_t j = i;
        bool broke = false;
        for (; j < n; ++j) {
            const char32_t c = cps[j];
            if (c == U'\n') break;
            if (j > i && !NoBreakBefore(c) &&
                (cps[j - 1] == U' ' || IsCjk(c) || IsCjk(cps[j - 1]))) {
                // Both are recorded before the character at j is added, so the saved width is that
                // of the text up to the break.
                lastBreak = j;
                widthAtBreak = width;
            }
            const float a = advance(c);
            // Requiring j > i puts at least one character on each wrapped line, so the loop
            // advances even when the width is too small for a glyph. Spaces may hang past the edge
            // without causing a break, and the 0.01 absorbs float rounding.
            if (wrap && j > i && c != U' ' && width + a > maxWidth + 0.01f) {
                // With advances of 10 and a width of 40, "ab cd" overflows at 'd'; the cut goes
                // back to index 3 with width 30, and trimming the blank leaves "ab" at 20. Without
                // a break point the word is split at j.
                size_t cut = lastBreak != std::u32string::npos ? lastBreak : j;
                float w = lastBreak != std::u32string::npos ? widthAtBreak : width;
                line.end = cut;
                // Blanks at the end of a broken line take no room.
                while (line.end > line.begin && cps[line.end - 1] == U' ') {
                    --line.end;
                    w -= advance(U' ');
                }
                line.width = std::max(0.0f, w);
                lines.push_back(line);
                i = cut;
                while (i < n && cps[i] == U' ') ++i;  // nor at the start of the next
                broke = true;
                break;
            }
            width += a;
        }
        // i already points at the start of the next line here.
        if (broke) continue;
        line.end = j;
        line.width = width;
        lines.push_back(line);
        if (j >= n) break;
        i = j + 1;  // past the '\n'
    }
}

struct Fit {
    int px = 1;
    Font::Metrics metrics;
    float lineHeight = 0.0f;  // pixels
};

Fit FitFor(Font& font, int size, float scale, float lineSpacing) {
    Fit f;
    // Font size 14 at scale 1.5 is rendered at 21 pixels. The lower bound of 1 keeps tiny scales
    // from asking for size 0.
    f.px = std::clamp(static_cast<int>(std::lround(static_cast<float>(size) * scale)), 1,
                      Font::kMaxPixelSize);
    f.metrics = font.GetMetrics(f.px);
    f.lineHeight = f.metrics.lineHeight * std::max(0.0f, lineSpacing);
    return f;
}

}  // namespace

void LayoutText(Font& font, const TextLayoutInput& in, TextLayoutResult& out) {
    // The result object may be reused, so everything is reset before the early return for empty
    // text.
    out.quads.clear();
    out.missing.clear();
    out.lineCount = 0;
    out.fontSizeUsed = 0;
    if (!in.text || in.text->empty()) return;
    const std::u32string cps = DecodeUtf8(*in.text);
    // The scale is a divisor below, so values near zero, negative or NaN fall back to 1.
    const float scale = in.scale > 1e-4f ? in.scale : 1.0f;
    const float maxWidth = in.rect.width * scale;
    const float maxHeight = in.rect.height * scale;

    std::vector<Line> lines;
    int size = std::max(1, in.fontSize);
    Fit fit;
    if (in.bestFit) {
        // The largest size whose lines fit both ways (the smallest when none does).
        int lo = std::max(1, std::min(in.minSize, in.maxSize));
        int hi = std::max(lo, in.maxSize);
        int best = lo;
        // Binary search, assuming that if a size fits, smaller ones do too. For 10 to 40 it tries
        // 25 first, then 33 if that fits or 17 if not.
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            Fit f = FitFor(font, mid, scale, in.lineSpacing);
            BreakLines(font, cps, f.px, maxWidth, in.wrap, lines);
            bool fits = static_cast<float>(lines.size()) * f.lineHeight <= maxHeight + 0.01f;
            // Matters without wrapping, and with it when a single glyph is wider than the
            // rectangle.
            for (const Line& l : lines) fits = fits && l.width <= maxWidth + 0.01f;
            if (fits) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        size = best;
    }
    fit = FitFor(font, size, scale, in.lineSpacing);
    // The search leaves the lines of its last probe behind, which need not be the chosen size, so
    // they are broken again.
    BreakLines(font, cps, fit.px, maxWidth, in.wrap, lines);
    if (in.verticalOverflow == VerticalWrapMode::Truncate && fit.lineHeight > 0) {
        // Counts whole lines: a height of 50 with lines of 20 keeps 2. It can be 0, and then
        // nothing is drawn.
        const size_t room =
            static_cast<size_t>(std::max(0.0f, std::floor((maxHeight + 0.01f) / fit.lineHeight)));
        if (lines.size() > room) lines.resize(room);
    }
    out.fontSizeUsed = size;
    out.lineCount = static_cast<int>(lines.size());

    // Depends on TextAnchor being numbered row by row, three to a row: 5 gives column 2 and row 1,
    // so right and middle.
    const int a = static_cast<int>(in.alignment);
    const float hFrac = static_cast<float>(a % 3) * 0.5f;  // 0 left, 0.5 centre, 1 right
    const float vFrac = static_cast<float>(a / 3) * 0.5f;  // 0 upper, 0.5 middle, 1 lower
    const float blockHeight = static_cast<float>(lines.size()) * fit.lineHeight;
    // Top of the text block, in pixels from the rectangle's bottom.
    const float top = maxHeight - (maxHeight - blockHeight) * vFrac;
    const float extent = fit.metrics.ascender - fit.metrics.descender;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        const float lineTop = top - static_cast<float>(li) * fit.lineHeight;
        // Spare line height is split evenly above and below the glyphs, and rounding puts the
        // baseline on a whole pixel. With lineTop 70, line height 20, ascender 12 and descender -4
        // it lands at 56.
        const float baseline =
            std::round(lineTop - (fit.lineHeight - extent) * 0.5f - fit.metrics.ascender);
        float pen = std::round((maxWidth - line.width) * hFrac);
        for (size_t k = line.begin; k < line.end; ++k) {
            const char32_t c = cps[k];
            const Font::Glyph* g = font.GetGlyph(c, fit.px);
            // A missing glyph does not move the pen, matching the zero advance BreakLines gives
            // it.
            if (!g) {
                if (c != U' ' && c != U'\t' &&
                    std::find(out.missing.begin(), out.missing.end(), c) == out.missing.end())
                    out.missing.push_back(c);
                continue;
            }
            // Glyphs without a visible area, such as a space, get no quad but still advance the
            // pen.
            if (g->size.x > 0 && g->size.y > 0) {
                GlyphQuad q;
                const glm::vec2 min(pen + g->bearing.x, baseline + g->bearing.y - g->size.y);
                q.min = glm::vec2(in.rect.x, in.rect.y) + min / scale;
                q.max = q.min + g->size / scale;
                q.uv = g->uv;
                out.quads.push_back(q);
            }
            pen += g->advance;
        }
    }
}

}  // namespace velk
