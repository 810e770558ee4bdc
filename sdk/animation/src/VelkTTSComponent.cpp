/*
 * Plays, replays and stops a speech clip with its animation on the avatar owning the component;
 * each call does nothing when Owner() gives null.
 */
#include "velk/sdk/animation/VelkTTSComponent.h"

#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

void VelkTTSComponent::Speak(const velk::AudioClipPtr& clip, const std::string& anim) {
    if (VelkAvatar* owner = Owner()) SpeakOn(*owner, clip, anim, Options());
}

void VelkTTSComponent::Replay() {
    if (VelkAvatar* owner = Owner()) ReplayOn(*owner, Options());
}

void VelkTTSComponent::StopAnimationAndSound() {
    if (VelkAvatar* owner = Owner()) StopOn(*owner, Options(), this);
}

}  // namespace VelkSDK
