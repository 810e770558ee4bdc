#pragma once
// Turns pointer input into UI events. Each frame it reads the touches and the mouse from Input
// (pointers can also be fed directly with PointerDown/PointerMove/PointerUp), finds the
// top-most element under each pointer and sends the events to the nearest handler up the
// hierarchy from it.
//
// Hit testing goes through the root canvases from the top: overlay canvases before camera
// canvases, higher sortingOrder first, then later in the hierarchy first; inside a canvas, the
// element drawn last is hit first. An element takes hits when it is a Graphic with
// raycastTarget set, active and enabled, contains the point, and no CanvasGroup above it has
// blocksRaycasts off.
//
// A press goes to the nearest down handler (or click handler), a release to the same object,
// and a click follows when the release comes over that object and no drag began elsewhere.
// Moving a held pointer `pixelDragThreshold` pixels from where it went down begins a drag on the
// nearest drag handler.
#include <map>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/ui/PointerEventData.h"

namespace velk {

class GameObject;
class Graphic;

struct RaycastResult {
    Ref<GameObject> gameObject;
    Graphic* graphic = nullptr;
    int sortingOrder = 0;
};

class EventSystem final : public Component {
public:
    static constexpr int kMousePointerId = -1;

    int pixelDragThreshold = 10;
    /// Read Input's touches and the left mouse button every frame.
    bool readInput = true;

    /// The most recently enabled event system, or null.
    static EventSystem* current();

    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

    /// Every element under a screen point, top-most first.
    std::vector<RaycastResult> RaycastAll(glm::vec2 screenPoint) const;
    /// The top-most element under a screen point, or null.
    GameObject* Raycast(glm::vec2 screenPoint) const;

    void PointerDown(int pointerId, glm::vec2 position);
    void PointerMove(int pointerId, glm::vec2 position);
    /// Releases the pointer; a cancelled pointer sends no click.
    void PointerUp(int pointerId, glm::vec2 position, bool cancelled = false);

    /// Whether the pointer (the mouse by default) is over a UI element.
    bool IsPointerOverGameObject(int pointerId = kMousePointerId) const;
    /// The state of a pointer the system knows, or null.
    const PointerEventData* GetPointer(int pointerId) const;

private:
    struct Pointer {
        PointerEventData data;
        bool pressed = false;
    };
    Pointer& Get(int pointerId);
    void Hover(PointerEventData& data, GameObject* hit);
    void Move(Pointer& p, glm::vec2 position);
    std::map<int, Pointer> _pointers;
};

/// Sends events to the components of an object that implement a handler interface.
struct ExecuteEvents {
    /// Calls `fn` on every active, enabled handler of type H on `go`; returns whether any ran.
    template <class H, class F>
    static bool Execute(GameObject* go, F&& fn);
    /// The nearest object from `go` upwards with an active, enabled handler of type H.
    template <class H>
    static GameObject* GetEventHandler(GameObject* go);
    /// Execute on GetEventHandler<H>(go); returns the object that handled it, or null.
    template <class H, class F>
    static GameObject* ExecuteHierarchy(GameObject* go, F&& fn) {
        GameObject* target = GetEventHandler<H>(go);
        if (target) Execute<H>(target, fn);
        return target;
    }
};

}  // namespace velk

#include "velk/core/GameObject.h"

namespace velk {
template <class H, class F>
bool ExecuteEvents::Execute(GameObject* go, F&& fn) {
    if (!go || go->IsDestroyed()) return false;
    // A snapshot: a handler may add or remove components.
    std::vector<Ref<Component>> targets;
    for (const auto& c : go->components())
        if (!c->IsDestroyed() && dynamic_cast<H*>(c.get()) && c->isActiveAndEnabled())
            targets.emplace_back(c.get());
    bool ran = false;
    for (auto& ref : targets) {
        Component* c = ref.get();
        if (!c || !c->isActiveAndEnabled()) continue;
        fn(*dynamic_cast<H*>(c));
        ran = true;
    }
    return ran;
}
template <class H>
GameObject* ExecuteEvents::GetEventHandler(GameObject* go) {
    for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
        for (const auto& c : t->gameObject()->components())
            if (!c->IsDestroyed() && dynamic_cast<H*>(c.get()) && c->isActiveAndEnabled())
                return t->gameObject();
    }
    return nullptr;
}
}  // namespace velk
