#pragma once
// One known animation of an avatar's stage: a small component on a scene object at or below
// the generic body model (content places them there), or made at run time by the animation
// component. The clip stays empty until it is loaded.
#include <cstdint>
#include <string>

#include "velk/anim/AnimationClip.h"
#include "velk/core/Component.h"
#include "velk/sdk/avatar/AvatarTypes.h"

namespace VelkSDK {

class VelkAnimationInfo final : public velk::Cloneable<VelkAnimationInfo> {
public:
    velk::AnimationClipPtr animClip;
    std::string animName;
    int32_t Version = 0;
    GenType genType = GenType::FEMALE;
};

}  // namespace VelkSDK
