/*
 * Searches the scene object named "Recorders" for the first component that implements
 * IAvatarCapture, and gives null when either is absent.
 */
#include "velk/app/customize/IAvatarCapture.h"

#include "velk/core/Core.h"

namespace velk {

IAvatarCapture* IAvatarCapture::Find() {
    GameObject* recorders = GameObject::Find("Recorders");
    if (!recorders) return nullptr;
    for (const auto& component : recorders->components())
        if (auto* capture = dynamic_cast<IAvatarCapture*>(component.get())) return capture;
    return nullptr;
}

}  // namespace velk
