/*
 * An undoable blend-shape change that sets the avatar's weight and keeps the slider and its hint
 * in step. Both values are slider positions from 0 to 1, not weights; Apply scales them, so 0.35
 * becomes weight 35.
 */
#include "velk/app/customize/CommandBlendShape.h"

#include <algorithm>
#include <charconv>

#include "velk/app/customize/CommandConst.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Slider.h"

namespace velk {

CommandBlendShape::CommandBlendShape(std::string bsName, float oldValue, float newValue,
                                     UniSliderItem* slider)
    : newValue(newValue), oldValue(oldValue), bsName(std::move(bsName)), slider(slider) {}

void CommandBlendShape::Apply(float value) const {
    const float weight = std::clamp(value * 100.0f, 0.0f, 100.0f);
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        avatar->SetBlendshapeWeight(bsName, weight);
    if (UniSliderItem* item = slider.get()) {
        // Set without notification, since a notifying change would run the slider's handlers and
        // send the weight out a second time.
        if (Slider* s = item->slider.get()) s->SetValueWithoutNotify(value);
        item->SetSliderHint(weight);
    }
}

void CommandBlendShape::Execute() {
    Apply(newValue);
}

void CommandBlendShape::UnExecute() {
    Apply(oldValue);
}

std::string CommandBlendShape::GetName() const {
    return CommandConst::COMMAND_BLENDSHAPE;
}

std::string CommandBlendShape::GetIdentifier() const {
    char value[32];
    // to_chars writes the shortest text that reads back as the same float, so different values
    // give different identifiers.
    const auto [end, ec] = std::to_chars(value, value + sizeof value, newValue);
    const std::string text = ec == std::errc() ? std::string(value, end) : std::string();
    return std::string(CommandConst::COMMAND_BLENDSHAPE) + "_" + bsName + "_" + text;
}

}  // namespace velk
