#pragma once
// The Dress step of the customisation view: one tab per accessory location and one for body
// shape, each filling the item grid, the hair colour strip or the body sliders, and setting
// the main camera's zoom; and the switch between the Dress, Background and Action panels.
// Main thread.
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/sdk/avatar/AvatarTypes.h"

namespace velk {

class Animator;
class BsSliderManager;
class ColorScrollManager;
class ItemGridManager;
class UniSelectionItem;

/// Index of the child panel SetSystemActive shows.
enum class E_SYSTEM_TYPE : int { Dress = 0, Background = 1, Action = 2 };

class CustomizePanelController final : public Cloneable<CustomizePanelController> {
public:
    /// Wires the tabs and the colour strip, takes the main camera's animation controller and
    /// the direct children as the system panels.
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Shows the child panel of index `systemType` and hides the others.
    void SetSystemActive(E_SYSTEM_TYPE systemType);
    /// Clicks the hair tab.
    void ShowFirstTab();
    /// Clicks the tab used last, or the hair tab.
    void ShowLastClickedTab();
    void PopulateHair(UniSelectionItem* item);
    void PopulateCloth(UniSelectionItem* item);
    void PopulatePants(UniSelectionItem* item);
    void PopulateShoes(UniSelectionItem* item);
    void PopulateChin(UniSelectionItem* item);
    void PopulateMisc(UniSelectionItem* item);
    /// Body-shape tab: fills the sliders with the avatar's thin, muscular and thick weights
    /// (when there is an avatar), shows them and zooms the camera out.
    void PopulateBlendShapes(UniSelectionItem* item = nullptr);
    /// Body sliders back to rest and the default look of the avatar's gender (clears undo).
    void Reset();
    /// A hair colour from the strip: sent as an SDK event (not undoable).
    void OnSwitchColor_Dress(const glm::vec4& color);
    /// Applies the zoom flags to the main camera's animation controller.
    void SetCameraZoomIn();

    bool isZoomIn() const { return _isZoomIn; }
    bool isZoomFace() const { return _isZoomFace; }
    UniSelectionItem* lastClickedBtn() const { return _lastClickedBtn.get(); }

    Ref<UniSelectionItem> hairBtn, clothBtn, pantsBtn, shoesBtn, chinBtn, miscBtn, BsBtn;
    Ref<ItemGridManager> gridManager;
    Ref<ColorScrollManager> scrollManager;
    Ref<BsSliderManager> sliderManager;
    /// The direct children of the controller's object, in order.
    std::vector<Ref<GameObject>> systemPanels;
    /// Stands in for the main camera's animation controller when the camera has none (the
    /// view's camera rig).
    Ref<Animator> cameraRigAnim;

private:
    void PopulateItems(UniSelectionItem* item, VelkSDK::ItemLocation location, bool colours,
                       bool zoomIn, bool zoomFace);
    Ref<Animator> _mainCamreraAnim;
    bool _isZoomIn = false;
    bool _isZoomFace = false;
    // The shoes tab frames the feet above the panel ("ZoomFeet").
    bool _isZoomFeet = false;
    Ref<UniSelectionItem> _lastClickedBtn;
};

}  // namespace velk
