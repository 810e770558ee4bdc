/*
 * Finds which canvas governs a UI object, converts canvas pixels to screen and world space, and
 * runs layout. Render mode, camera and scale come from the governing root, so the size and
 * conversion methods first go through rootCanvas(). RootCanvases() gathers the enabled roots of
 * the loaded scenes in drawing order, and ForceUpdateCanvases() walks down from each of them to
 * place its elements. CanvasScaler supplies the number of screen pixels per canvas pixel that
 * size() divides by.
 */
#include "velk/ui/Canvas.h"

#include <algorithm>
#include <cmath>

#include "velk/core/GameObject.h"
#include "velk/core/SceneManager.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/CanvasRenderer.h"
#include "velk/ui/ContentSizeFitter.h"
#include "velk/ui/LayoutGroup.h"
#include "velk/ui/RectTransform.h"

namespace velk {

void Canvas::Awake() {
    RectTransform::Ensure(gameObject());
    CanvasRenderer::Install();
}

void Canvas::OnCloned(const CloneMap& map) {
    worldCamera = map.Map(worldCamera);
}

bool Canvas::isRootCanvas() const {
    if (overrideSorting) return true;
    for (Transform* t = transform()->parent(); t; t = t->parent())
        if (t->gameObject()->GetComponent<Canvas>()) return false;
    return true;
}

// Climbs to the outermost canvas but stops at the first one with overrideSorting. With A above B
// (overriding) above C, both B and C get B, not A.
Canvas* Canvas::rootCanvas() const {
    Canvas* top = const_cast<Canvas*>(this);
    for (Transform* t = transform()->parent(); t && !top->overrideSorting; t = t->parent())
        if (auto* c = t->gameObject()->GetComponent<Canvas>()) top = c;
    return top;
}

void UseMainCamera::Bind() {
    // Fills an empty worldCamera only, so a camera assigned earlier stays.
    auto* canvas = gameObject()->GetComponent<Canvas>();
    if (canvas && !canvas->worldCamera.get()) canvas->worldCamera = Camera::main();
}

// Null for a root in another render mode or without a camera; CanvasToWorld then returns screen
// pixels at z 0.
Camera* Canvas::renderCamera() const {
    const Canvas* root = rootCanvas();
    if (root->renderMode != RenderMode::ScreenSpaceCamera) return nullptr;
    return root->worldCamera.get();
}

glm::vec2 Canvas::screenSize() const {
    if (Camera* cam = renderCamera())
        return glm::vec2(static_cast<float>(cam->pixelWidth()),
                         static_cast<float>(cam->pixelHeight()));
    return glm::vec2(static_cast<float>(Camera::screenWidth()),
                     static_cast<float>(Camera::screenHeight()));
}

float Canvas::scaleFactor() const {
    const Canvas* root = rootCanvas();
    if (auto* scaler = root->gameObject()->GetComponent<CanvasScaler>();
        scaler && scaler->enabled())
        return scaler->ScaleFor(root->screenSize());
    return 1.0f;
}

// In canvas pixels: a 1080x1920 screen at scale 1.5 gives 720x1280.
glm::vec2 Canvas::size() const {
    return rootCanvas()->screenSize() / scaleFactor();
}

glm::vec3 Canvas::CanvasToWorld(glm::vec2 canvasPoint) const {
    glm::vec2 screen = CanvasToScreen(canvasPoint);
    Camera* cam = renderCamera();
    if (!cam) return glm::vec3(screen, 0.0f);
    const glm::vec2 s = screenSize();
    const float d = planeDistance;
    // Half the height the camera sees at distance d. A 90 degree field of view at d = 10 gives 10;
    // on a 200x100 screen halfW is 20, so screen x 150 (ndc 0.5) lands 10 to the right of the
    // axis.
    float halfH = cam->orthographic
                      ? cam->orthographicSize
                      : d * std::tan(glm::radians(cam->FieldOfViewAt(s.x / s.y)) * 0.5f);
    float halfW = halfH * (s.x / s.y);
    const Transform* t = cam->transform();
    glm::vec2 ndc = screen / s * 2.0f - 1.0f;
    return t->position() + t->forward() * d + t->right() * (ndc.x * halfW) +
           t->up() * (ndc.y * halfH);
}

namespace {
// Depth-first over active objects; `fn` returns whether to go below the object.
template <class F>
void VisitActive(GameObject& go, F& fn) {
    if (!go.activeSelf()) return;
    // The parent is handled before its children, so layout below starts from a rectangle that is
    // already placed.
    if (!fn(go)) return;
    // A copy: layout may not reparent, but handlers called from it might.
    std::vector<Transform*> children = go.transform()->children();
    for (Transform* child : children) VisitActive(*child->gameObject(), fn);
}
}  // namespace

std::vector<Canvas*> Canvas::RootCanvases() {
    std::vector<Canvas*> out;
    // Canvases below a root belong to it, except those with overrideSorting.
    bool inside = false;
    std::function<void(GameObject&)> visit = [&](GameObject& go) {
        if (!go.activeSelf()) return;
        auto* c = go.GetComponent<Canvas>();
        // Decided before `inside` is set, or a canvas would count as nested in itself.
        const bool root = c && c->enabled() && (!inside || c->overrideSorting);
        const bool was = inside;
        if (root) out.push_back(c);
        if (c && c->enabled()) inside = true;
        std::vector<Transform*> children = go.transform()->children();
        for (Transform* child : children) visit(*child->gameObject());
        // Restored so that siblings of this object do not count as lying below its canvas.
        inside = was;
    };
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        visit(root);
        return true;
    });
    // Stable, so canvases with equal sortingOrder keep their hierarchy order.
    std::stable_sort(out.begin(), out.end(),
                     [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return out;
}

void Canvas::ForceUpdateCanvases() {
    // Fitters go before layout groups because a group places children inside its own rectangle,
    // whose size must be settled first.
    auto layout = [](GameObject& go) {
        for (auto* f : go.GetComponents<ContentSizeFitter>())
            if (f->enabled()) f->SetLayout();
        for (auto* f : go.GetComponents<AspectRatioFitter>())
            if (f->enabled()) f->SetLayout();
        for (auto* g : go.GetComponents<LayoutGroup>())
            if (g->enabled()) g->SetLayout();
        return true;
    };
    for (Canvas* c : RootCanvases()) VisitActive(*c->gameObject(), layout);
}

float CanvasScaler::ScaleFor(glm::vec2 screenSize) const {
    float s = scaleFactor * Camera::screenScale();
    if (uiScaleMode == ScaleMode::ScaleWithScreenSize) {
        if (referenceResolution.x > 0 && referenceResolution.y > 0 && screenSize.x > 0 &&
            screenSize.y > 0) {
            const float sw = screenSize.x / referenceResolution.x;
            const float sh = screenSize.y / referenceResolution.y;
            // Expand takes the smaller ratio, so the canvas is never smaller than the reference;
            // Shrink takes the larger, so it is never bigger. For reference 800x600 on 1600x900
            // the ratios are 2 and 1.5: Expand gives 1067x600, Shrink 800x450.
            if (screenMatchMode == ScreenMatchMode::Expand) {
                s = std::min(sw, sh);
            } else if (screenMatchMode == ScreenMatchMode::Shrink) {
                s = std::max(sw, sh);
            } else {
                // Blend in log space so matching halfway between a wide and a tall screen is
                // fair.
                const float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
                const float lw = std::log2(sw), lh = std::log2(sh);
                // Ratios 0.5 and 2 at m = 0.5 give 1, where a plain average would give 1.25.
                s = std::exp2(lw + (lh - lw) * m);
            }
        } else {
            s = 1.0f;
        }
    }
    // Callers divide by this, so zero, negative, tiny and non-finite scales become 1.
    return std::isfinite(s) && s > 1e-4f ? s : 1.0f;
}

}  // namespace velk
