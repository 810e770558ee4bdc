#pragma once
// What the layers below the SDK's avatar behaviour know of it: the two generation events and
// the generation entry points. The SDK's VelkAvatarBehavior (a component) implements it, so
// the avatar manager and the session manager find avatars by this type in the scene.
#include <cstdint>
#include <string>
#include <vector>

#include "velk/events/Delegate.h"

namespace velk {

class Component;

class IVelkAvatarBehavior {
public:
    virtual ~IVelkAvatarBehavior() = default;

    /// Raised with the avatar id when a generation succeeded.
    Delegate<void(const std::string&)> OnGenerateAvatarSuccess;
    /// Raised with the error text when a generation failed.
    Delegate<void(const std::string&)> OnGenerateAvatarFail;

    /// Builds the avatar of an existing id from its local files.
    virtual void GenerateAvatar(const std::string& avatarId) = 0;
    /// Sends a selfie to the generation service.
    virtual void GenerateAvatar(const std::vector<uint8_t>& data, const std::string& img_name) = 0;

    /// The component that implements this (for its scene object).
    Component* AsComponent();
};

}  // namespace velk
