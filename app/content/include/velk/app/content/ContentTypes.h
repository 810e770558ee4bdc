#pragma once
// Genders and body locations of accessories, as the avatar SDK numbers them.
#include "velk/sdk/avatar/AvatarTypes.h"

namespace velk {
using ItemGender = VelkSDK::ItemGender;
using ItemLocation = VelkSDK::ItemLocation;
}  // namespace velk
