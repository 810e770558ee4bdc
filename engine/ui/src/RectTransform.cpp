/*
 * Computes where a UI element lies from its anchors, pivot and offsets, and converts between
 * local, canvas, world and screen space. Sizes and matrices are worked out on demand by recursion
 * through parent RectTransforms up to the root canvas, with nothing cached, so a changed field
 * counts at the next call. Corner queries and hit tests build on rect() and localToCanvasMatrix(),
 * and the topmost Canvas does the step to world or screen.
 */
#include "velk/ui/RectTransform.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "velk/core/GameObject.h"
#include "velk/ui/Canvas.h"

namespace velk {

RectTransform* RectTransform::Create(std::string name, Transform* parent) {
    GameObject* go = GameObject::Create(std::move(name), parent);
    return go->AddComponent<RectTransform>();
}

// Returns null only for a null object; otherwise it may add a component, even when called from a
// const getter.
RectTransform* RectTransform::Ensure(GameObject* go) {
    if (!go) return nullptr;
    if (auto* rt = go->GetComponent<RectTransform>()) return rt;
    return go->AddComponent<RectTransform>();
}

// Finds the nearest ancestor that has a RectTransform, skipping plain objects in between.
RectTransform* RectTransform::parentRect() const {
    for (Transform* t = transform()->parent(); t; t = t->parent())
        if (auto* rt = t->gameObject()->GetComponent<RectTransform>()) return rt;
    return nullptr;
}

// Keeps overwriting `top` on the way up, so nested canvases yield to the outermost one.
Canvas* RectTransform::canvas() const {
    Canvas* top = nullptr;
    for (Transform* t = transform(); t; t = t->parent())
        if (auto* c = t->gameObject()->GetComponent<Canvas>()) top = c;
    return top;
}

// A root canvas takes its size from the Canvas, centred on the origin, and its anchors and
// sizeDelta are ignored.
bool RectTransform::RootCanvasRect(Rect& out) const {
    auto* c = gameObject()->GetComponent<Canvas>();
    if (!c || !c->isRootCanvas()) return false;
    glm::vec2 s = c->size();
    out = Rect{-s.x * 0.5f, -s.y * 0.5f, s.x, s.y};
    return true;
}

// Local coordinates have the pivot at the origin. In a parent 400 wide, anchors 0.25 to 0.75 and
// sizeDelta 20 give a width of 0.5 * 400 + 20 = 220, and a pivot of 0.5 puts x at -110. Without a
// parent the size is sizeDelta alone.
Rect RectTransform::rect() const {
    Rect r;
    if (RootCanvasRect(r)) return r;
    glm::vec2 parentSize(0.0f);
    if (RectTransform* p = parentRect()) parentSize = p->rect().size();
    glm::vec2 size = (anchorMax - anchorMin) * parentSize + sizeDelta;
    return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

glm::mat4 RectTransform::localToCanvasMatrix() const {
    Rect root;
    // Moves the centred root rect so that its minimum corner becomes canvas point (0, 0).
    if (RootCanvasRect(root))
        return glm::translate(glm::mat4(1.0f), glm::vec3(-root.x, -root.y, 0.0f));
    RectTransform* p = parentRect();
    Rect parent = p ? p->rect() : Rect{};
    glm::vec2 aMin = parent.min() + anchorMin * parent.size();
    glm::vec2 aMax = parent.min() + anchorMax * parent.size();
    // The pivot also picks the reference point between the anchors. With a parent spanning -200 to
    // 200, both anchors at 0 and an offset of 60, the pivot lands at -140.
    glm::vec2 pivotInParent = aMin + (aMax - aMin) * pivot + anchoredPosition;
    const Transform* t = transform();
    // Scale applies first, then rotation, then the move, so the element scales and turns about its
    // pivot. The position comes from the anchors; the Transform's localPosition is not read.
    glm::mat4 local = glm::translate(glm::mat4(1.0f), glm::vec3(pivotInParent, 0.0f)) *
                      glm::mat4_cast(t->localRotation()) *
                      glm::scale(glm::mat4(1.0f), t->localScale());
    return p ? p->localToCanvasMatrix() * local : local;
}

// Goes round from the minimum corner by way of the maximum y side; the world and screen versions
// keep this order.
std::array<glm::vec2, 4> RectTransform::GetCanvasCorners() const {
    Rect r = rect();
    glm::mat4 m = localToCanvasMatrix();
    const glm::vec2 local[4] = {
        {r.x, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}};
    std::array<glm::vec2, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = glm::vec2(m * glm::vec4(local[i], 0.0f, 1.0f));
    return out;
}

// Bounds all four corners, so a rotated element gets the upright box around it.
Rect RectTransform::canvasRect() const {
    auto c = GetCanvasCorners();
    glm::vec2 lo = c[0], hi = c[0];
    for (const auto& p : c) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    return Rect{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

std::array<glm::vec3, 4> RectTransform::GetWorldCorners() const {
    auto c = GetCanvasCorners();
    Canvas* cv = canvas();
    std::array<glm::vec3, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = cv ? cv->CanvasToWorld(c[i]) : glm::vec3(c[i], 0.0f);
    return out;
}

std::array<glm::vec2, 4> RectTransform::GetScreenCorners() const {
    auto c = GetCanvasCorners();
    Canvas* cv = canvas();
    std::array<glm::vec2, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = cv ? cv->CanvasToScreen(c[i]) : c[i];
    return out;
}

// Inverts the 2D part of the matrix by hand. With scale 2 and translation (100, 50), canvas point
// (120, 60) gives q = (20, 10), det = 4 and local (10, 5). Without a canvas, screen points count
// as canvas points.
bool RectTransform::ScreenPointToLocalPoint(glm::vec2 screen, glm::vec2& local) const {
    Canvas* cv = canvas();
    glm::vec2 canvasPoint = cv ? cv->ScreenToCanvas(screen) : screen;
    glm::mat4 m = localToCanvasMatrix();
    // The element's plane maps to the canvas by the 2D part of the matrix.
    const float a = m[0][0], b = m[1][0], c = m[0][1], d = m[1][1];
    const float det = a * d - b * c;
    // An element scaled to zero or turned edge-on has no inverse, so it cannot be hit.
    if (!std::isfinite(det) || std::abs(det) < 1e-12f) return false;
    glm::vec2 q = canvasPoint - glm::vec2(m[3][0], m[3][1]);
    local = glm::vec2((d * q.x - b * q.y) / det, (-c * q.x + a * q.y) / det);
    return std::isfinite(local.x) && std::isfinite(local.y);
}

bool RectTransform::ContainsScreenPoint(glm::vec2 screen) const {
    glm::vec2 local;
    if (!ScreenPointToLocalPoint(screen, local)) return false;
    return rect().Contains(local);
}

// Solves the formula in rect() for sizeDelta: to be 220 wide in a parent of 400 with an anchor
// span of 0.5, it needs 220 - 200 = 20. Anchors and pivot stay as they are.
void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
    const int i = axis == Axis::Horizontal ? 0 : 1;
    float parentSize = 0.0f;
    if (RectTransform* p = parentRect()) parentSize = p->rect().size()[i];
    sizeDelta[i] = size - (anchorMax[i] - anchorMin[i]) * parentSize;
}

void RectTransform::SetSize(glm::vec2 size) {
    SetSizeWithCurrentAnchors(Axis::Horizontal, size.x);
    SetSizeWithCurrentAnchors(Axis::Vertical, size.y);
}

// Makes the element as large as its parent and keeps it so when the parent changes size; the pivot
// is left alone.
void RectTransform::Stretch() {
    anchorMin = glm::vec2(0.0f);
    anchorMax = glm::vec2(1.0f);
    anchoredPosition = glm::vec2(0.0f);
    sizeDelta = glm::vec2(0.0f);
}

}  // namespace velk
