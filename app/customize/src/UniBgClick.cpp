/*
 * Passes clicks to the panel's CloseBg, if it is an IBgClosable.
 */
#include "velk/app/customize/UniBgClick.h"

namespace velk {

void UniBgClick::OnPointerClick(PointerEventData&) {
    if (auto* closable = dynamic_cast<IBgClosable*>(panel.get())) closable->CloseBg();
}

}  // namespace velk
