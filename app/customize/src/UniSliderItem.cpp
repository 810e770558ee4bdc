#include "velk/app/customize/UniSliderItem.h"

#include <cmath>

#include "velk/app/customize/UniSliderEvent.h"
#include "velk/ui/Slider.h"
#include "velk/ui/Text.h"

namespace velk {

void UniSliderItem::SetSliderHint(float value) {
    Text* hint = txtSliderHint.get();
    if (!hint) return;
    // Halves round away from zero; values beyond any weight (or not finite) show as 0.
    const long long rounded = std::fabs(value) < 1e15f ? std::llround(value) : 0;
    hint->text = std::to_string(rounded);
}

void UniSliderItem::OnCloned(const CloneMap& map) {
    slider = map.Map(slider);
    sliderEvent = map.Map(sliderEvent);
    text = map.Map(text);
    txtSliderHint = map.Map(txtSliderHint);
}

}  // namespace velk
