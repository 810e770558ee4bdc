#pragma once
// A strip of colour buttons: hair colour in the Dress step (cType 1), background colour in the
// Background step (cType 2). Each button's image colour is its colour and its child "Image" is
// its selection mark. A click reports the colour, moves the mark and runs the strip's action.
// Main thread.
#include <functional>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Core.h"

namespace velk {

class Button;

class ColorScrollManager final : public Cloneable<ColorScrollManager> {
public:
    static constexpr int kHairStrip = 1;
    static constexpr int kBackgroundStrip = 2;

    Ref<GameObject> ObjectRoot;
    Ref<GameObject> contentRoot;
    int32_t cType = kHairStrip;
    std::function<void(const glm::vec4&)> OnSwitchColorEvent;
    std::function<void()> mAciotn;
    Ref<Button> currentBtn;

    /// The most recently created strip, or null.
    static ColorScrollManager* Instance();
    /// A button's colour: the colour of its target image.
    static glm::vec4 ColorOf(const Button* button);

    /// Becomes the instance and wires every button below contentRoot (hidden ones too).
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Hair strip: selects the first button of the avatar's exact hair colour. Shows the strip.
    void Show();
    void Hide();
    /// Background strip while no picture is shown: selects the first button of the
    /// background's exact colour.
    void SetDefault();
    /// Hides the selection mark when `index` is this strip's kind (the selection is kept).
    void ClealColor(int index);
    void ButtonCallback(Button* button);

private:
    void Wire();
    void Select(Button* button);
    static void SetMark(Button* button, bool shown);
    static inline Ref<ColorScrollManager> _instance;
};

}  // namespace velk
