#pragma once
// The Dress step of the customisation view: one tab per accessory location and one for body
// shape, each filling the item grid, the hair colour strip or the body sliders, and setting
// the main camera's zoom; and the switch between the Dress, Background and Action panels.
// Main thread.
#include <vector>

#include "velk/core/Core.h"

namespace velk {

class Animator;
class BsSliderManager;
class UniSelectionItem;

/// Index of the child panel SetSystemActive shows.
enum class E_SYSTEM_TYPE : int { Dress = 0, Background = 1, Action = 2 };

class CustomizePanelController final : public Cloneable<CustomizePanelController> {
public:
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Shows the child panel of index `systemType` and hides the others.
    void SetSystemActive(E_SYSTEM_TYPE systemType);
    void ShowFirstTab();
    void ShowLastClickedTab();
    /// Body-shape tab: fills the sliders with the avatar's thin, muscular and thick weights
    /// (when there is an avatar), shows them and zooms the camera out.
    void PopulateBlendShapes(UniSelectionItem* item = nullptr);
    /// Body sliders back to rest and the default look of the avatar's gender (clears undo).
    void Reset();
    /// Applies the zoom flags to the main camera's animation controller.
    void SetCameraZoomIn();

    bool isZoomIn() const { return _isZoomIn; }
    bool isZoomFace() const { return _isZoomFace; }

    /// The body-shape sliders of the Dress panel.
    Ref<BsSliderManager> sliderManager;
    /// The direct children of the controller's object, in order.
    std::vector<Ref<GameObject>> systemPanels;

private:
    Ref<Animator> _mainCamreraAnim;
    bool _isZoomIn = false;
    bool _isZoomFace = false;
};

}  // namespace velk
