/*
 * Gives drawable UI elements their rectangle and hit test, and sprites their texture region.
 * Graphic gets its geometry from the RectTransform on the same object, adding one if absent. Image
 * sizes itself from its sprite through that RectTransform.
 */
#include "velk/ui/Graphic.h"

#include <algorithm>
#include <cmath>

#include "velk/core/GameObject.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Sprite.h"

namespace velk {

void Graphic::Awake() {
    RectTransform::Ensure(gameObject());
}

RectTransform* Graphic::rectTransform() const {
    return RectTransform::Ensure(gameObject());
}

Canvas* Graphic::canvas() const {
    return rectTransform()->canvas();
}

// The walk starts at the parent, so a mask on this object does not limit its own hits. Disabled
// masks are passed over; the point must lie inside the other masks' rectangles up to the root.
bool Graphic::Raycast(glm::vec2 screenPoint) const {
    if (!rectTransform()->ContainsScreenPoint(screenPoint)) return false;
    for (Transform* t = transform()->parent(); t; t = t->parent()) {
        GameObject* go = t->gameObject();
        auto* mask = go->GetComponent<RectMask2D>();
        if (!mask || !mask->enabled()) continue;
        auto* rt = go->GetComponent<RectTransform>();
        if (rt && !rt->ContainsScreenPoint(screenPoint)) return false;
    }
    return true;
}

// Four bytes a pixel are required, so a 16 x 16 texture needs 1024 bytes.
bool Sprite::HasPixels() const {
    return texture && texture->width() > 0 && texture->height() > 0 &&
           texture->pixels().size() >=
               static_cast<size_t>(texture->width()) * texture->height() * 4;
}

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture> texture, Rect rect,
                                       glm::vec4 border) {
    auto s = std::make_shared<Sprite>();
    // An empty rect means the whole texture; its size has to be read before `texture` is moved
    // from.
    if (rect.width <= 0 || rect.height <= 0) {
        rect = texture ? Rect{0, 0, static_cast<float>(texture->width()),
                              static_cast<float>(texture->height())}
                       : Rect{};
    }
    s->texture = std::move(texture);
    s->rect = rect;
    s->border = glm::max(border, glm::vec4(0.0f));
    return s;
}

// A 32 x 32 rect at (64, 0) in a 128 x 128 texture gives (0.5, 0, 0.25, 0.25).
Rect Sprite::uvRect() const {
    if (!texture || texture->width() <= 0 || texture->height() <= 0 || rect.width <= 0 ||
        rect.height <= 0)
        return Rect{0, 0, 1, 1};
    const float w = static_cast<float>(texture->width()), h = static_cast<float>(texture->height());
    return Rect{rect.x / w, rect.y / h, rect.width / w, rect.height / h};
}

void Image::set_fillAmount(float amount) {
    // NaN is handled first because std::clamp would let it through.
    _fillAmount = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
}

void Image::SetNativeSize() {
    if (!sprite) return;
    rectTransform()->SetSize(sprite->rect.size());
}

}  // namespace velk
