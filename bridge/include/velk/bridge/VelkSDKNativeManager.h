#pragma once
// Carries out what the host asks for: stores the token and the service address, remembers the
// initial gender, switches between the three views (at most once a second), creates the
// host's avatar and starts its generation, moves the camera and hands GIF commands on.
// Created by the bridge on its own object. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/frame/Task.h"
#include "velk/json/Json.h"

namespace velk {

class IVelkAvatarBehavior;
class ICameraController;

class VelkSDKNativeManager final : public Component {
public:
    static constexpr const char* from_unity_generation_success = "from_unity_generation_success";
    static constexpr const char* from_unity_generation_failed = "from_unity_generation_failed";
    /// Largest selfie read from the host's path.
    static constexpr std::size_t kMaxSelfieBytes = 32u << 20;

    /// Finished host message text; the bridge sends it.
    Delegate<void(const std::string&)> OnProcessComplete;

    void Awake() override;

    // Called by the bridge with the message's "content" node.
    void SetAccessToken(const Json& content);
    void SetInitialGender(const Json& content);
    void SetIPAddress(const Json& content);
    void InitUniAppModules(const Json& content, const std::vector<Ref<GameObject>>& views);
    void InitRealisticAvatar();
    void InitCartoonAvatar() {}
    void GenerateAvatar_Selfie(const Json& content);
    void GenerateAvatar_ID(const Json& content);
    void ZoomCamera(const Json& content);
    void RotateCamera(const Json& content);
    void RecordGif(const Json& content);
    void RecordGifList(const Json& content);

    /// Delayed variant of the switch (0.3 s later, slightly different order); nothing calls it.
    void ShowIos(const Json& content, const std::vector<Ref<GameObject>>& views);
    /// Deactivates every view, then activates the one at `index`; nothing when out of range.
    void LoadViews(int index);

    void OnGenerateSuccess(const std::string& avatarID);
    void OnGenerateFail(const std::string& error);

    /// The clock of the one-second window, in seconds (frame time unless a test sets another).
    static void SetClock(std::function<double()> clock);
    static double Now();

    // State, read by tests and diagnostics.
    const std::string& initialGender() const { return _initialGender; }
    bool hasInitialGender() const { return _hasInitialGender; }
    double currentDate() const { return _currentDate; }
    bool stop() const { return _stop; }
    IVelkAvatarBehavior* avatarBehavior() const;
    std::vector<Ref<GameObject>> currentViews;

private:
    void SwitchByScene(const std::string& scene, const std::string& avatarId, bool delayed);
    void FinishSwitch(const std::string& scene);
    static Task ShowIosTask(VelkSDKNativeManager* self, std::string scene, std::string avatarId,
                            std::vector<Ref<GameObject>> views);
    static Task SelfieTask(VelkSDKNativeManager* self, std::string path);

    Ref<Component> _avatarBehavior;
    Ref<GameObject> _realisticAvatar;  ///< the avatar InitRealisticAvatar made last
    Ref<Component> _cameraController;
    std::string _initialGender;
    bool _hasInitialGender = false;
    double _currentDate = 0;
    bool _stop = false;
};

/// The selfie location as a file path: a plain path as is, "file://" URIs without the scheme.
std::string SelfieFilePath(const std::string& location);
/// Everything after the last directory separator.
std::string FileNamePart(const std::string& location);
/// A service host as the host may send it: a name or address, optionally with a port
/// ("avatar.example.com", "10.0.0.2:8443", "[::1]:9000"); nothing that could add a path,
/// query, user or scheme.
bool IsServiceHost(std::string_view host);

}  // namespace velk
