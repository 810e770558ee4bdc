#pragma once
// The step bar of the customisation view: step 0 shows the avatar alone (zoomable, tap for an
// idle gesture), steps 1 to 3 open the Dress, Background and Action panels. It also drives
// the undo and redo buttons, the camera and bottom-panel animation flags and the progress
// icons, and plays idle gestures when the avatar is tapped. Main thread.
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Core.h"

namespace velk {

class Animator;
class Button;
class CustomizePanelController;
class UniAvatorScale;
class UniSelectionGroup;

class CustomizeStepController final : public Cloneable<CustomizeStepController> {
public:
    /// A press and release further apart than this is no tap on the avatar.
    static constexpr float kIdleTapSlopPixels = 10.0f;
    static constexpr const char* kAvatarRotatorName = "Image_AvatorRotator";

    /// Wires undo, redo and the step buttons, listens for Update_Redo_State and hooks the
    /// pinch area and the bottom panel's pull gesture to step 0.
    void Awake() override;
    /// The idle tap, while enabled.
    void Update() override;
    void OnCloned(const CloneMap& map) override;

    /// Undo, then refresh the buttons.
    void PreviousStep();
    /// Redo, then refresh the buttons.
    void NextStep();
    void OnStepBtnClick(int index);
    /// Back to step 0 (pinching the avatar or pulling the bottom panel down).
    void UpdateStep0() { OnStepBtnClick(0); }
    /// Applies `_stepCounter` to the icons, the camera, the bottom panel and the panels.
    void ResolveStep();
    /// Undo and redo interactable exactly when there is something to undo or redo.
    void UpdateRedoBtnState();
    /// Selects the gender icon (0, for a male avatar) and the icon of `step` above 0.
    void SetProgressIcons(int step);
    /// Lets the avatar's animation move the model by its own root motion exactly when
    /// `showAnim` is set, and puts the animated object back at its origin.
    void SetAnim(bool showAnim);
    /// Plays the next idle gesture of the avatar's gender (cartoon avatars only).
    void PlayCartoonIdle();
    /// The idle gestures of the current avatar: names 1, 2, 3 for a female, 2, 3 for a male.
    std::vector<std::string> IdleNames() const;
    /// A fresh start for a newly opened view: step 0 (applied once the avatar is there).
    void ResetStep() { _stepCounter = 0; }

    // Scene wiring (set by the view builder).
    Ref<UniSelectionGroup> selections;
    Ref<CustomizePanelController> panelController;
    Ref<Button> prevBtn;
    Ref<Button> nextBtn;
    Ref<Animator> cameraAnim;
    Ref<Animator> bottomPanelAnim;
    std::vector<Ref<Button>> stepBtns;
    Ref<UniAvatorScale> avatorScale;

    int32_t avatarClickIdleIndex = 0;
    bool bEnableAvatarIdleClick = false;
    glm::vec3 currentPos{0.0f};

    int32_t stepCounter() const { return _stepCounter; }

private:
    void HookStep0();
    bool PointerDown(glm::vec2& at) const;
    bool PointerUp(glm::vec2& at) const;
    int32_t _stepCounter = 0;
    bool _pressed = false;
};

}  // namespace velk
