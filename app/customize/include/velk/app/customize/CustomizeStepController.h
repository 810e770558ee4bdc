#pragma once
// The step bar of the customisation view: step 0 shows the avatar alone (zoomable, tap for an
// idle gesture), steps 1 to 3 open the Dress, Background and Action panels. It also drives
// the camera and bottom-panel animation flags and plays idle gestures on taps. Main thread.
#include <string>
#include <vector>

#include "velk/core/Core.h"

namespace velk {

class Animator;
class CustomizePanelController;

class CustomizeStepController final : public Cloneable<CustomizeStepController> {
public:
    static constexpr float kIdleTapSlopPixels = 10.0f;

    void OnCloned(const CloneMap& map) override;

    void OnStepBtnClick(int index);
    /// Back to step 0 (pinching the avatar or pulling the bottom panel down).
    void UpdateStep0() { OnStepBtnClick(0); }
    /// Applies `_stepCounter` to the icons, the camera, the bottom panel and the panels.
    void ResolveStep();
    /// Selects the gender icon (0, for a male avatar) and the icon of `step` above 0.
    void SetProgressIcons(int step);
    /// Puts the avatar model's animated object back at its origin (the step's animations start
    /// from there).
    void SetAnim(bool showAnim);
    /// Plays the next idle gesture of the avatar's gender (cartoon avatars only).
    void PlayCartoonIdle();
    /// The idle gestures of the current avatar: names 1, 2, 3 for a female, 2, 3 for a male.
    std::vector<std::string> IdleNames() const;

    // Scene wiring (set by the view builder).
    Ref<CustomizePanelController> panelController;
    Ref<Animator> cameraAnim;
    Ref<Animator> bottomPanelAnim;

    int32_t avatarClickIdleIndex = 0;
    bool bEnableAvatarIdleClick = false;

    int32_t stepCounter() const { return _stepCounter; }

private:
    int32_t _stepCounter = 0;
};

}  // namespace velk
