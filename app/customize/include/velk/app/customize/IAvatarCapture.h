#pragma once
// What the saving scenes need of the screen capture on the scene object "Recorders": set the
// outcome actions and start photographing the avatar. The capture itself lives in the recording
// layer, which builds on this one.
#include <functional>

namespace velk {

class IAvatarCapture {
public:
    virtual ~IAvatarCapture() = default;
    /// `returnToWorld`: the save leaves for the world afterwards. `success` runs once after the
    /// pictures were reported, `failure` once when an upload fails. False (nothing started,
    /// no action will run) when there is no capture camera.
    virtual bool StartCapture(bool returnToWorld, std::function<void()> success,
                              std::function<void()> failure) = 0;

    /// The capture on the active object "Recorders", or none.
    static IAvatarCapture* Find();
};

}  // namespace velk
