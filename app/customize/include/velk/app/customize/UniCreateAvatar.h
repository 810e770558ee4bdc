#pragma once
// The create-avatar view: a freshly generated avatar in front of a fixed camera, with go-on
// (to the host's world view, leaving a marker file for the host) and back. The camera is taken
// over while the view is open and given back when it closes. Main thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velk/bridge/Controllers.h"
#include "velk/core/Core.h"
#include "velk/render/Texture.h"

namespace velk {

class Animator;
class Button;

class UniCreateAvatar final : public Cloneable<UniCreateAvatar>, public ICreateAvatarController {
public:
    static constexpr const char* kMarkerFolder = "velk_avatar";
    static constexpr const char* kMarkerFile = "save.txt";
    static constexpr const char* kMarkerWorld = "world";

    /// Whether the marker file is written and emptied (tests of other behaviour turn it off).
    static inline bool markerEnabled = true;
    /// The marker file for an app data directory: on a phone, the part before its first
    /// "Android" followed by "/velk_avatar/save.txt"; on a desktop host (no "Android" in the
    /// path), "velk_avatar/save.txt" inside the data directory; "" for no directory.
    static std::string MarkerPath(const std::string& dataDirectory);

    void Awake() override;
    /// Wires the go-on button to SaveBtn and the back button to CloseScene.
    void Start() override;
    void OnCloned(const CloneMap& map) override;

    void Init(const std::string& avatarId, const std::string& initGender) override;
    /// Go on: capture the avatar's pictures, mark "world" for the host, show the loading panel.
    void SaveBtn();
    /// Back: hand the screen to the host and give camera and background back.
    void CloseScene();
    /// The capture succeeded: hand the screen to the host.
    void GotoWorld();
    void SaveFail();
    void ClearData();
    void SetCameraAnim();
    void ResetCamera();
    /// The default cartoon look of `genderType` ("female" exactly, otherwise male).
    void LoadDefaultAvatar();
    void OnGenerateSuccess(const std::string& avatarID);
    void OnGenerateFail(const std::string& error);
    void LoadedACC();
    void ShowLoading(bool bShow);

    // Scene wiring (set by the view builder or the host).
    Ref<GameObject> gotoBtn;
    Ref<GameObject> backBtn;
    Ref<GameObject> mainCameraTransf;
    Ref<Animator> mainAnimator;
    /// The fixed picture behind the new avatar.
    std::shared_ptr<Texture> backGround;

    // Remembered camera state.
    glm::vec3 pos{0.0f};
    glm::vec3 rot{0.0f};
    float defaultView = 30.0f;
    bool animEnable = false;
    std::string currentAvatar;
    bool setAnim = false;
    std::string genderType;

    bool gotoEnabled() const { return _gotoEnabled; }

private:
    GameObject* Camera() const;
    void SetGotoEnabled(bool enabled);
    static void WriteMarker(const std::string& text);

    Ref<Component> _avatar;
    bool _gotoEnabled = true;
};

}  // namespace velk
