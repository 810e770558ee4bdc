#pragma once
// One body-shape slider: the 0..1 slider, its drag events, its label and optional hint text,
// the blend-shape group it drives and the value it had when the current drag began.
#include <string>

#include "velk/core/Core.h"

namespace velk {

class Slider;
class Text;
class UniSliderEvent;

class UniSliderItem final : public Cloneable<UniSliderItem> {
public:
    Ref<Slider> slider;
    Ref<UniSliderEvent> sliderEvent;
    Ref<Text> text;
    Ref<Text> txtSliderHint;
    std::string bsName;
    float sliderValueBeginDrag = 0.0f;

    /// Shows `value` rounded to a whole number in the hint text, when there is one.
    void SetSliderHint(float value);
    void OnCloned(const CloneMap& map) override;
};

}  // namespace velk
