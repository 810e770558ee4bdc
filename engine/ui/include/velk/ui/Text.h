#pragma once
// A label: UTF-8 text in one font at `fontSize` canvas pixels, placed inside the rectangle by
// `alignment`, tinted by its colour. Lines break at '\n' and, when wrapping, at the width: after
// spaces in Latin text, between any two characters of CJK text. Best fit picks the largest size
// from resizeTextMinSize to resizeTextMaxSize at which the text fits the rectangle. Vertical
// overflow either lets lines run past the rectangle or drops the lines that do not fit.
// Without a font (or when its font failed to load) the packaged font draws it; characters the
// font lacks draw nothing (logged once each).
#include <memory>
#include <string>

#include "velk/ui/Font.h"
#include "velk/ui/Graphic.h"

namespace velk {

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

enum class VerticalWrapMode { Overflow, Truncate };

class Text final : public Cloneable<Text, Graphic> {
public:
    std::string text;
    /// Null: the packaged font.
    std::shared_ptr<Font> font;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Overflow;
    /// Line height as a multiple of the font's line height.
    float lineSpacing = 1.0f;
    bool resizeTextForBestFit = false;
    int resizeTextMinSize = 10;
    int resizeTextMaxSize = 40;
};

}  // namespace velk
