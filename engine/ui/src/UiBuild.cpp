/*
 * Helpers for building UI trees from code. Node and Fill create objects under a parent, while
 * FillObject, AddImage and AddLabel work on an existing one and first make sure it has a
 * RectTransform.
 */
#include "velk/ui/UiBuild.h"

#include "velk/core/GameObject.h"

namespace velk {

RectTransform* UiBuild::Node(Transform* parent, std::string name, glm::vec2 anchor,
                             glm::vec2 offset, glm::vec2 size) {
    RectTransform* rt = RectTransform::Create(std::move(name), parent);
    // One point serves as both anchors and pivot, so an anchor of (1, 1) hangs the node's top
    // right corner on the parent's, and sizeDelta is its full size.
    rt->anchorMin = rt->anchorMax = rt->pivot = anchor;
    rt->anchoredPosition = offset;
    rt->sizeDelta = size;
    return rt;
}

RectTransform* UiBuild::Fill(Transform* parent, std::string name, float inset) {
    return FillObject(GameObject::Create(std::move(name), parent), inset);
}

RectTransform* UiBuild::FillObject(GameObject* go, float inset) {
    RectTransform* rt = RectTransform::Ensure(go);
    rt->Stretch();
    // Relative to the stretched anchors, and doubled to cover two opposite edges: an inset of 8
    // gives -16.
    rt->sizeDelta = glm::vec2(-2.0f * inset);
    return rt;
}

Image* UiBuild::AddImage(GameObject* go, glm::vec4 color, std::shared_ptr<Sprite> sprite,
                         Image::Type type) {
    RectTransform::Ensure(go);
    auto* img = go->AddComponent<Image>();
    img->color = color;
    img->sprite = std::move(sprite);
    img->type = type;
    return img;
}

Text* UiBuild::AddLabel(GameObject* go, std::string text, int fontSize, glm::vec4 color,
                        TextAnchor alignment) {
    RectTransform::Ensure(go);
    auto* t = go->AddComponent<Text>();
    t->text = std::move(text);
    t->fontSize = fontSize;
    t->color = color;
    t->alignment = alignment;
    // Keeps the label from catching pointer events meant for the control behind it.
    t->raycastTarget = false;
    return t;
}

}  // namespace velk
