/*
 * Finds the avatar being customized and turns item locations into text. The lookup yields null
 * both when there is no manager and when its avatar is not a VelkAvatarBehavior, so callers have
 * to test the result.
 */
#include "velk/app/customize/CustomizeAvatar.h"

#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

VelkSDK::VelkAvatarBehavior* CurrentCustomizeAvatar() {
    UniAvatarManager* manager = UniAvatarManager::Instance();
    if (!manager) return nullptr;
    return dynamic_cast<VelkSDK::VelkAvatarBehavior*>(manager->avatar());
}

std::string ItemLocationName(VelkSDK::ItemLocation location) {
    using L = VelkSDK::ItemLocation;
    switch (location) {
        case L::HEAD:
            return "HEAD";
        case L::TORSO:
            return "TORSO";
        case L::LEGS:
            return "LEGS";
        case L::FEET:
            return "FEET";
        case L::CHIN:
            return "CHIN";
        case L::MISC:
            return "MISC";
        case L::MAX:
            return "MAX";
    }
    // Reached only by a value outside the named ones, which is returned as its number.
    return std::to_string(static_cast<int>(location));
}

}  // namespace velk
