#pragma once
// What the session manager calls on the app's controllers. The controllers implement these
// interfaces and are found by type in the scene (or on a view) at the moment of use; a call is
// skipped when none is there.
#include <string>
#include <vector>

namespace velk {

/// The customisation scene manager (view 0).
class ICustomizeSceneManager {
public:
    virtual ~ICustomizeSceneManager() = default;
    /// Starts the customisation scene for an avatar; `gender` is empty when none was given.
    virtual void Init(const std::string& avatarId, const std::string& gender) = 0;
    /// "customize" or "customizenull": the scene text the view was opened with.
    std::string custom;
};

/// The record controller (view 1).
class IRecordController {
public:
    virtual ~IRecordController() = default;
    /// Starts the "record" scene.
    virtual void InitRecord() = 0;
    /// Starts the "video" scene (same-pose panel).
    virtual void InitSamePanel() = 0;
};

/// The create-avatar controller (view 2).
class ICreateAvatarController {
public:
    virtual ~ICreateAvatarController() = default;
    virtual void Init(const std::string& avatarId, const std::string& gender) = 0;
};

/// The GIF recorder manager.
class IGifRecorderManager {
public:
    virtual ~IGifRecorderManager() = default;
    virtual void StartRecordGif(const std::string& animName) = 0;
    virtual void StartRecordGifList(const std::vector<std::string>& animNames) = 0;
};

/// The camera controller.
class ICameraController {
public:
    virtual ~ICameraController() = default;
    virtual void Zoom(float value) = 0;
    virtual void Rotate(float degree) = 0;
};

}  // namespace velk
