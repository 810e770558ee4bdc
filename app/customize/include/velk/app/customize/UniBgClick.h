#pragma once
// A click catcher: a click on its object closes the background view of its panel (the
// same-pose panel of the record view implements IBgClosable).
#include "velk/core/Core.h"
#include "velk/ui/EventHandlers.h"

namespace velk {

class IBgClosable {
public:
    virtual ~IBgClosable() = default;
    virtual void CloseBg() = 0;
};

class UniBgClick final : public Cloneable<UniBgClick>, public IPointerClickHandler {
public:
    /// A component implementing IBgClosable.
    Ref<Component> panel;

    void OnPointerClick(PointerEventData& eventData) override;
    void OnCloned(const CloneMap& map) override { panel = map.Map(panel); }
};

}  // namespace velk
