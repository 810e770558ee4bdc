#pragma once
// Sets one blend-shape group of the current avatar from a slider value (0..1, weight = value x
// 100 clamped to 0..100) and moves the slider that shows it to the value without raising its
// change notification; undo does the same with the old value. The slider is held weakly: once
// it is gone the command still changes the avatar.
#include <string>

#include "velk/app/customize/ICommand.h"
#include "velk/core/Core.h"

namespace velk {

class UniSliderItem;

class CommandBlendShape final : public ICommand {
public:
    CommandBlendShape(std::string bsName, float oldValue, float newValue, UniSliderItem* slider);

    void Execute() override;
    void UnExecute() override;
    std::string GetName() const override;
    /// "COMMAND_BLENDSHAPE_<bsName>_<newValue>", the value in its shortest decimal form
    /// (e.g. COMMAND_BLENDSHAPE_thin_body_0.8).
    std::string GetIdentifier() const override;

    float newValue;
    float oldValue;
    std::string bsName;
    Ref<UniSliderItem> slider;

private:
    void Apply(float value) const;
};

}  // namespace velk
