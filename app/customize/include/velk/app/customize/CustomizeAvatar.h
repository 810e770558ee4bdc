#pragma once
// The avatar the customisation pieces work on: the current avatar of the avatar manager, as
// the SDK's avatar behaviour. Null when there is no manager, no avatar, or the avatar is of
// another kind.
#include <string>

#include "velk/sdk/avatar/AvatarTypes.h"

namespace VelkSDK {
class VelkAvatarBehavior;
}

namespace velk {

VelkSDK::VelkAvatarBehavior* CurrentCustomizeAvatar();

/// "HEAD", "TORSO", "LEGS", "FEET", "CHIN", "MISC", "MAX", or the number.
std::string ItemLocationName(VelkSDK::ItemLocation location);

}  // namespace velk
