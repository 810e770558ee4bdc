#pragma once
// Stand-ins for the app controllers and the avatar behaviour that the session manager drives.
// They record their calls (and log them), so every path of the protocol runs before the real
// controllers exist; the real content registers its templates under the same paths later.
// The view stand-ins report the avatar as loaded after `loadDelay` seconds, as the real
// scenes do once their avatar is shown.
#include <string>
#include <vector>

#include "velk/base/IVelkAvatarBehavior.h"
#include "velk/bridge/Controllers.h"
#include "velk/core/Core.h"

namespace velk {

class StandInCustomizeScene final : public Cloneable<StandInCustomizeScene>,
                                    public ICustomizeSceneManager {
public:
    void Init(const std::string& avatarId, const std::string& gender) override;
    std::vector<std::string> calls;
    float loadDelay = 0.5f;
};

class StandInRecordController final : public Cloneable<StandInRecordController>,
                                      public IRecordController {
public:
    void InitRecord() override;
    void InitSamePanel() override;
    std::vector<std::string> calls;
    float loadDelay = 0.5f;
};

class StandInCreateAvatar final : public Cloneable<StandInCreateAvatar>,
                                  public ICreateAvatarController {
public:
    void Init(const std::string& avatarId, const std::string& gender) override;
    std::vector<std::string> calls;
    float loadDelay = 0.5f;
};

class StandInGifRecorder final : public Cloneable<StandInGifRecorder>, public IGifRecorderManager {
public:
    void StartRecordGif(const std::string& animName) override;
    void StartRecordGifList(const std::vector<std::string>& animNames) override;
    std::vector<std::string> calls;
};

class StandInCameraController final : public Cloneable<StandInCameraController>,
                                      public ICameraController {
public:
    void Zoom(float value) override;
    void Rotate(float degree) override;
    std::vector<std::string> calls;
};

/// Avatar stand-in: an id generation succeeds with that id one frame later; a selfie
/// generation fails one frame later (no generation service yet).
class StandInAvatarBehavior final : public Cloneable<StandInAvatarBehavior>,
                                    public IVelkAvatarBehavior {
public:
    void GenerateAvatar(const std::string& avatarId) override;
    void GenerateAvatar(const std::vector<uint8_t>& data, const std::string& img_name) override;
    std::vector<std::string> calls;
};

}  // namespace velk
