#pragma once
// The Action step: one grid item per animation of the avatar's gender from the "Config_Anim"
// table; a click records that animation as a GIF. Main thread.
#include "velk/core/Core.h"

namespace velk {

class UniActionPanel final : public Cloneable<UniActionPanel> {
public:
    /// Rebuilds the items for the current avatar's gender.
    void Reload();
};

}  // namespace velk
