#pragma once
// The three body-shape sliders of the Dress step. Every value change (also while dragging)
// sends the blend-shape event with the weight (value x 100, clamped to 0..100) so the avatar
// follows at once; a finished drag becomes one undoable blend-shape command from the value at
// the drag's start to the value at its end. Main thread.
#include <array>
#include <cstddef>
#include <string>

#include "velk/core/Core.h"

namespace velk {

class UniSliderItem;

class BsSliderManager final : public Cloneable<BsSliderManager> {
public:
    /// Shown and hidden by Show and Hide.
    Ref<GameObject> ObjectRoot;
    Ref<UniSliderItem> slider1;
    Ref<UniSliderItem> slider2;
    Ref<UniSliderItem> slider3;

    /// Names the three sliders' blend-shape groups and sets their values from the current
    /// weights: a weight above 1 is on the 0..100 scale and is divided by 100, one up to 1 is
    /// taken as already scaled. Each change of value sends the blend-shape event.
    void Populate(const std::string& bsName1, float weight1, const std::string& bsName2,
                  float weight2, const std::string& bsName3, float weight3);
    void Show();
    void Hide();
    /// All three sliders to 0 (which sends weight 0 for each group that changes).
    void Reset();

    /// A slider's value changed: sends the blend-shape event and shows the hint.
    void SliderCallback(UniSliderItem* item);
    /// A drag began: remembers the slider's value.
    void OnBeginDragEvent(UniSliderItem* item);
    /// A drag ended: records the change since the drag began as one command.
    void OnEndDragEvent(UniSliderItem* item);

    void Awake() override;
    void OnCloned(const CloneMap& map) override;

private:
    // The sliders are listened to from the first use or activation, whichever comes first, so
    // a panel that starts hidden still reacts to Populate and Reset.
    void EnsureWired();
    /// Listens to `item` in the slot `wired` (the item it listens to now).
    void Wire(Ref<UniSliderItem>& wired, const Ref<UniSliderItem>& item);
    std::array<Ref<UniSliderItem>, 3> _wired;
};

}  // namespace velk
