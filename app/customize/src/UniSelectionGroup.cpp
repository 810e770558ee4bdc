/*
 * Keeps a set of selection items and, when singleSelect is on, lets a click leave just one of them
 * enabled. Items are gathered once from the children, then listened to while the group is enabled.
 */
#include "velk/app/customize/UniSelectionGroup.h"

#include "velk/app/customize/UniSelectionItem.h"

namespace velk {

void UniSelectionGroup::Collect() {
    // A list that is already filled is kept; otherwise inactive children are gathered too.
    if (!items.empty()) return;
    for (UniSelectionItem* item : gameObject()->GetComponentsInChildren<UniSelectionItem>(true))
        items.emplace_back(item);
}

void UniSelectionGroup::Awake() {
    Collect();
}

void UniSelectionGroup::OnEnable() {
    // Listens while enabled; the engine undoes these when the group is disabled.
    for (auto& ref : items)
        if (UniSelectionItem* item = ref.get())
            enabledConnections() +=
                item->OnBtnClick.Connect(this, &UniSelectionGroup::EnforceSingleSelect);
}

void UniSelectionGroup::OnCloned(const CloneMap& map) {
    for (auto& item : items) item = map.Map(item);
}

void UniSelectionGroup::Init() {
    Reset();
    SetItem(0, true);
}

void UniSelectionGroup::Reset() {
    Collect();
    for (auto& ref : items)
        if (UniSelectionItem* item = ref.get()) item->Disable();
}

// An index out of range is ignored. Enabling here raises no click event, so other items stay on;
// Init therefore resets first.
void UniSelectionGroup::SetItem(int index, bool enable) {
    Collect();
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
    UniSelectionItem* item = items[static_cast<size_t>(index)].get();
    if (!item) return;
    if (enable)
        item->Enable();
    else
        item->Disable();
}

// Runs after the clicked item has flipped its flag but before it redraws. With A on, clicking B
// disables A and B stays on. Clicking A itself flips it off, no other is found enabled, and the
// flag is set back, so A cannot be switched off by clicking.
void UniSelectionGroup::EnforceSingleSelect(UniSelectionItem* clicked) {
    if (!singleSelect || !clicked) return;
    bool otherWasEnabled = false;
    for (auto& ref : items) {
        UniSelectionItem* item = ref.get();
        if (!item || item == clicked || !item->isItemEnabled) continue;
        item->Disable();
        otherWasEnabled = true;
    }
    if (!otherWasEnabled) clicked->isItemEnabled = true;
}

}  // namespace velk
