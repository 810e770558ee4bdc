/*
 * Applies hair colour and blendshape events to the current avatar. Awake connects the two
 * handlers, and each looks the avatar up when its event arrives, so a replaced avatar is picked up
 * and an event without an avatar is dropped.
 */
#include "velk/app/customize/CustomizeEventManager.h"

#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

void CustomizeEventManager::Awake() {
    VelkEventSystem* events = VelkEventSystem::Instance();
    connections() += events->Connect(EventDef::Event_ChangeHairColor, this,
                                     &CustomizeEventManager::ChangeHairColorHandler);
    connections() += events->Connect(EventDef::Event_ChangeBlendshape, this,
                                     &CustomizeEventManager::ChangeBlendshapeWeight);
}

void CustomizeEventManager::ChangeHairColorHandler(const glm::vec4& color) {
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (!avatar) return;
    // One event colours hair, brows and chin together, which keeps the three matched.
    avatar->UpdateHairColor(color);
    avatar->UpdateBrowColor(color);
    avatar->UpdateChinColor(color);
}

void CustomizeEventManager::ChangeBlendshapeWeight(const std::string& name, float value) {
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        avatar->SetBlendshapeWeight(name, value);
}

}  // namespace velk
