#pragma once
// A group of selection items (tabs, progress icons). With `singleSelect` a click enables the
// clicked item and disables the others, and clicking the only enabled item leaves it enabled.
#include <vector>

#include "velk/core/Core.h"

namespace velk {

class UniSelectionItem;

class UniSelectionGroup final : public Cloneable<UniSelectionGroup> {
public:
    std::vector<Ref<UniSelectionItem>> items;
    bool singleSelect = true;

    /// Collects the items below the group's object (hidden ones too) when none were set.
    void Awake() override;
    /// While enabled, every item's click passes through EnforceSingleSelect.
    void OnEnable() override;
    void OnCloned(const CloneMap& map) override;

    /// Reset, then item 0 enabled.
    void Init();
    /// Every item disabled.
    void Reset();
    void SetItem(int index, bool enable);
    /// With singleSelect: disables every other enabled item; when none was enabled, the clicked
    /// item stays enabled.
    void EnforceSingleSelect(UniSelectionItem* item);

private:
    void Collect();
};

}  // namespace velk
