#pragma once
// An on/off control: a click flips isOn; onValueChanged is raised with the new state whenever it
// changes. `graphic` (a check mark) is shown only while on.
#include "velk/core/Object.h"
#include "velk/events/Delegate.h"
#include "velk/ui/Graphic.h"
#include "velk/ui/Selectable.h"

namespace velk {

class Toggle final : public Cloneable<Toggle, Selectable>, public IPointerClickHandler {
public:
    Ref<Graphic> graphic;
    Delegate<void(bool)> onValueChanged;

    bool isOn() const { return _isOn; }
    void set_isOn(bool value);
    /// Changes the state without raising onValueChanged.
    void SetIsOnWithoutNotify(bool value);

    void OnPointerClick(PointerEventData& eventData) override;
    void OnEnable() override;
    void OnCloned(const CloneMap& map) override;

private:
    void UpdateGraphic();
    bool _isOn = true;
};

}  // namespace velk
