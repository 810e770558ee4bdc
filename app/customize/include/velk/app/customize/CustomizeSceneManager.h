#pragma once
// The customisation view's entry point: loads the avatar of an id (creating the cartoon preset
// when there is none), shows it once generated, saves its current look as a profile to the
// avatar service, and hands the screen back to the host. Main thread only.
#include <string>
#include <utility>
#include <vector>

#include "velk/bridge/Controllers.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace VelkSDK {
class VelkAvatarBehavior;
}

namespace velk {

class Button;
class CustomizeStepController;
class CustomizePanelController;
class UniActionPanel;

class CustomizeSceneManager final : public Cloneable<CustomizeSceneManager>,
                                    public ICustomizeSceneManager {
public:
    /// Preset template of a new avatar and where it is placed until it has loaded.
    static constexpr const char* kAvatarPresetPath = "VelkCartoonAvatar";
    /// Where the action panel sits below the manager's object.
    static constexpr const char* kActionPanelPath = "BottomPanel/SelectionPanel/Panel_Action";
    static constexpr const char* kNoticeBadMessage = "通讯异常，请退出再试试";
    static constexpr const char* kNoticeGenerateFailed = "数据返回失败，稍后再试";

    void Awake() override;
    void Start() override;
    void OnCloned(const CloneMap& map) override;

    /// Starts the scene for `avatarId`; `initGender` ("male"/"female", "" or "null" for none)
    /// forces the gender of an avatar this scene creates.
    void Init(const std::string& avatarId, const std::string& initGender) override;
    /// Sends the avatar's current profile to the avatar service (one save at a time).
    void SaveProfile();
    /// Waits until the notice panel's success mark is gone, then asks the host to close.
    void CloseScene();
    /// Back to the default look of the avatar's gender and no background (not undoable).
    void OnResetBtnClick();

    void LoadedACC();
    void OnGenerateSuccess(const std::string& avatarID);
    void OnGenerateFail(const std::string& error);
    void OnUpdateSuccess();
    void OnUpdateFail(const std::string& error);
    void ShowOK();
    void ShowFail();

    // Scene wiring (set by the view builder; buttons are wired when the manager wakes).
    Ref<GameObject> saveProfileBtn;
    Ref<GameObject> backBtn;
    Ref<GameObject> resetBtn;

    // State, read by tests and the other controllers.
    VelkSDK::VelkAvatarBehavior* avatar() const;
    const std::string& avatarID() const { return _avatarID; }
    bool saveInProgress() const { return _saveInProgress; }
    CustomizeStepController* stepControl() const { return _stepControl.get(); }
    CustomizePanelController* panelControl() const { return _panelControl.get(); }

private:
    void FindControllers();
    void ShowLoading();
    static void HideLoading();

    Ref<CustomizePanelController> _panelControl;
    Ref<CustomizeStepController> _stepControl;
    Ref<Component> _avatar;
    std::string _avatarID;
    bool _saveInProgress = false;
    Ref<UniActionPanel> _actionPanel;
    Coroutine _closeTask;
};

}  // namespace velk
