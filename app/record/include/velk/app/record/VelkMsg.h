#pragma once
// A stage avatar of the video panel paired with the task step it performs.
#include "velk/app/record/ItemData.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

struct VelkMsg {
    Ref<VelkSDK::VelkCartoonAvatarBehavior> velk;
    ItemData item;
};

}  // namespace velk
