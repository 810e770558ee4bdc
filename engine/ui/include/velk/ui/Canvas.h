#pragma once
// The root of a UI tree. An overlay canvas covers the screen and draws over the main camera's
// picture; a camera canvas lies on a plane `planeDistance` in front of `worldCamera`, filling
// its view, and is drawn by that camera with the 3D scene (a camera canvas without a camera
// behaves as an overlay). Canvases with a higher sortingOrder draw over and receive pointers
// before lower ones. A CanvasScaler on the same object sets the scale factor. A canvas inside
// another one belongs to it, unless it has overrideSorting: then it is a root of its own (its
// own render mode, camera and sorting order, covering the screen), as a camera-plane background
// inside an overlay view is. UseMainCamera points a camera canvas at the main camera.
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/render/Camera.h"

namespace velk {

class Canvas final : public Cloneable<Canvas> {
public:
    enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera };

    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    Ref<Camera> worldCamera;
    float planeDistance = 100.0f;
    int sortingOrder = 0;
    bool overrideSorting = false;

    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// No canvas above this one.
    bool isRootCanvas() const;
    Canvas* rootCanvas() const;
    /// The camera that draws this canvas and sees its pointers, or null for an overlay.
    Camera* renderCamera() const;
    /// Screen pixels per canvas pixel.
    float scaleFactor() const;
    /// Size of the picture the canvas covers, in screen pixels.
    glm::vec2 screenSize() const;
    /// The canvas's own size in canvas pixels (screen size / scale factor).
    glm::vec2 size() const;

    glm::vec2 CanvasToScreen(glm::vec2 canvasPoint) const { return canvasPoint * scaleFactor(); }
    glm::vec2 ScreenToCanvas(glm::vec2 screen) const { return screen / scaleFactor(); }
    /// A canvas point in world space: on the camera's plane, or screen pixels at z 0.
    glm::vec3 CanvasToWorld(glm::vec2 canvasPoint) const;

    /// Root canvases of the loaded scenes that are active and enabled, in drawing order (lowest
    /// sortingOrder first, then hierarchy order).
    static std::vector<Canvas*> RootCanvases();
    /// Runs every active layout group and aspect fitter, parents before children.
    static void ForceUpdateCanvases();
};

/// Keeps the camera canvas on its object pointed at the main camera (found each frame while it
/// has none, so the canvas may be built before the camera).
class UseMainCamera final : public Cloneable<UseMainCamera> {
public:
    void OnEnable() override { Bind(); }
    void Update() override { Bind(); }
    void Bind();
};

/// Sets its canvas's scale factor: a constant one (times the screen's scale, Camera::
/// screenScale), or one that keeps a reference resolution's layout on any screen, matching the
/// width (0), the height (1) or a blend in between.
class CanvasScaler final : public Cloneable<CanvasScaler> {
public:
    enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
    /// How a screen of another aspect than the reference is matched: by matchWidthOrHeight, or
    /// so that the canvas holds the whole reference resolution (Expand: wider or taller than
    /// it, never cut), or so that it lies within it (Shrink).
    enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

    ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
    float scaleFactor = 1.0f;
    glm::vec2 referenceResolution{800.0f, 600.0f};
    ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
    float matchWidthOrHeight = 0.0f;

    /// The scale for a screen of that size (always positive).
    float ScaleFor(glm::vec2 screenSize) const;
};

}  // namespace velk
