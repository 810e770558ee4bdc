#pragma once
// A label: UTF-8 text in one font at `fontSize` canvas pixels, placed inside the rectangle by
// `alignment`, tinted by its colour. Lines break at '\n' and, when wrapping, at the width.
#include <string>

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

class Text final : public Cloneable<Text, Graphic> {
public:
    std::string text;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;
    /// Line height as a multiple of the font size.
    float lineSpacing = 1.0f;
};

}  // namespace velk
