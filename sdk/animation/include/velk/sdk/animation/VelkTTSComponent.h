#pragma once
// The avatar component that plays an already downloaded speech recording with its viseme
// animation on the owner avatar, and can replay it.
#include <string>

#include "velk/audio/AudioClip.h"
#include "velk/sdk/animation/VelkLipSync.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkTTSComponent : public VelkComponent {
public:
    std::string _animName = "Mouth";
    float _mouthResetTime = 0;  // kept for callers that set it; not read
    VisemeNames _names = DefaultVisemeNames();
    bool _useTeeth = true;

    void Init() override {}
    /// Plays `clip` and the lip-sync clip of the viseme table `anim` on the owner.
    void Speak(const velk::AudioClipPtr& clip, const std::string& anim);
    /// Restarts sound and mouth once both have finished; does nothing while either plays.
    void Replay();
    void StopAnimationAndSound();

private:
    LipSyncOptions Options() const { return LipSyncOptions{_animName, _names, _useTeeth}; }
};

}  // namespace VelkSDK
