/*
 * Turns touches and the mouse into enter, exit, down, up, click and drag calls on UI objects.
 * Update reads the input and calls PointerDown, PointerMove or PointerUp with a pointer id; the
 * same methods can be called directly with other positions. They find the topmost graphic through
 * Raycast, let Hover report what was entered and left, and keep press and drag state per pointer
 * in _pointers between calls. That state ties the steps together: a click needs an earlier press
 * on the same object, and a drag needs one that found a drag handler.
 */
#include "velk/ui/EventSystem.h"

#include <algorithm>

#include "velk/core/BasicComponents.h"
#include "velk/core/GameObject.h"
#include "velk/core/Time.h"
#include "velk/input/Input.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/EventHandlers.h"
#include "velk/ui/Graphic.h"
#include "velk/ui/RectTransform.h"

namespace velk {
namespace {

// Enabled systems in the order they were enabled, the newest last.
std::vector<Ref<EventSystem>>& Systems() {
    static std::vector<Ref<EventSystem>> systems;
    return systems;
}

// Graphics of one canvas in drawing order; stops below objects that are inactive or whose
// CanvasGroup blocks no raycasts.
void CollectTargets(GameObject& go, std::vector<Graphic*>& out) {
    if (!go.activeSelf()) return;
    for (auto* g : go.GetComponents<CanvasGroup>())
        if (g->enabled() && !g->blocksRaycasts) return;
    for (auto* g : go.GetComponents<Graphic>())
        if (g->enabled() && g->raycastTarget) out.push_back(g);
    // Parents come before children, as in drawing, so RaycastAll reads the list backwards to get
    // the topmost first.
    for (Transform* child : go.transform()->children()) CollectTargets(*child->gameObject(), out);
}

// CollectTargets starts at the canvas itself, so groups above a canvas that sits deeper in the
// hierarchy have to be checked here.
bool BlockedAbove(const Canvas& canvas) {
    for (Transform* t = canvas.transform()->parent(); t; t = t->parent())
        for (auto* g : t->gameObject()->GetComponents<CanvasGroup>())
            if (g->enabled() && !g->blocksRaycasts) return true;
    return false;
}

// Is `a` the same as or an ancestor of `b`?
bool IsSelfOrAncestor(GameObject* a, GameObject* b) {
    for (Transform* t = b ? b->transform() : nullptr; t; t = t->parent())
        if (t->gameObject() == a) return true;
    return false;
}

}  // namespace

// The system enabled last wins. Destroyed ones are removed first, so the loop can use each
// reference without a test.
EventSystem* EventSystem::current() {
    auto& s = Systems();
    std::erase_if(s, [](const Ref<EventSystem>& r) { return !r; });
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        if ((*it)->isActiveAndEnabled()) return it->get();
    return nullptr;
}

void EventSystem::OnEnable() {
    Input::AttachToCurrentLoop();
    auto& s = Systems();
    // Removes an earlier entry of this system before adding it at the end, so enabling it again
    // makes it current without listing it twice.
    std::erase_if(s, [this](const Ref<EventSystem>& r) { return !r || r.get() == this; });
    s.emplace_back(this);
}

void EventSystem::OnDisable() {
    std::erase_if(Systems(), [this](const Ref<EventSystem>& r) { return !r || r.get() == this; });
    // Pointers held when the system goes away are released without clicks.
    auto pointers = _pointers;
    // Runs over a copy, because PointerUp erases touch pointers from _pointers and would break the
    // iteration.
    for (auto& [id, p] : pointers)
        if (p.pressed) PointerUp(id, p.data.position, true);
    _pointers.clear();
}

void EventSystem::Update() {
    // With readInput off, pointers move only through direct calls to the pointer methods.
    if (!readInput) return;
    for (int i = 0; i < Input::touchCount(); ++i) {
        const Touch t = Input::GetTouch(i);
        switch (t.phase) {
            case TouchPhase::Began:
                PointerDown(t.fingerId, t.position);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                PointerMove(t.fingerId, t.position);
                break;
            case TouchPhase::Ended:
                PointerUp(t.fingerId, t.position);
                break;
            case TouchPhase::Canceled:
                PointerUp(t.fingerId, t.position, true);
                break;
        }
    }
    // The mouse only once a host has reported one (a phone has none).
    if (!Input::mousePresent()) return;
    const glm::vec2 m = Input::mousePosition();
    // When no button changes, a move is still sent for a resting mouse, so hover follows objects
    // that slide under it.
    if (Input::GetMouseButtonDown(0))
        PointerDown(kMousePointerId, m);
    else if (Input::GetMouseButtonUp(0))
        PointerUp(kMousePointerId, m);
    else
        PointerMove(kMousePointerId, m);
}

// Returns every hit, topmost first; Raycast takes the front one.
std::vector<RaycastResult> EventSystem::RaycastAll(glm::vec2 screenPoint) const {
    // Layout runs first, so that hits are tested against current rectangles.
    Canvas::ForceUpdateCanvases();
    auto canvases = Canvas::RootCanvases();
    // Top-most first: overlays over camera canvases, then by sorting order and hierarchy.
    std::vector<Canvas*> order(canvases.rbegin(), canvases.rend());
    // True sorts before false here, which puts canvases without a camera in front. Being stable,
    // the sort keeps the reversed drawing order within both groups.
    std::stable_sort(order.begin(), order.end(), [](Canvas* a, Canvas* b) {
        return (a->renderCamera() == nullptr) > (b->renderCamera() == nullptr);
    });
    std::vector<RaycastResult> out;
    for (Canvas* c : order) {
        if (BlockedAbove(*c)) continue;
        std::vector<Graphic*> targets;
        CollectTargets(*c->gameObject(), targets);
        for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
            if (!(*it)->Raycast(screenPoint)) continue;
            RaycastResult r;
            r.gameObject = (*it)->gameObject();
            r.graphic = *it;
            r.sortingOrder = c->sortingOrder;
            out.push_back(r);
        }
    }
    return out;
}

GameObject* EventSystem::Raycast(glm::vec2 screenPoint) const {
    auto hits = RaycastAll(screenPoint);
    return hits.empty() ? nullptr : hits.front().gameObject.get();
}

// Creates the pointer on first use, so references from find and from here refer to the same stored
// state.
EventSystem::Pointer& EventSystem::Get(int pointerId) {
    auto& p = _pointers[pointerId];
    p.data.pointerId = pointerId;
    return p;
}

// Null for an unknown id. The pointer is good only until that touch lifts, since PointerUp then
// erases its data.
const PointerEventData* EventSystem::GetPointer(int pointerId) const {
    auto it = _pointers.find(pointerId);
    return it == _pointers.end() ? nullptr : &it->second.data;
}

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
    auto it = _pointers.find(pointerId);
    if (it != _pointers.end()) return it->second.data.pointerCurrentRaycast.get() != nullptr;
    return false;
}

void EventSystem::Hover(PointerEventData& data, GameObject* hit) {
    data.pointerCurrentRaycast = hit;
    GameObject* old = data.pointerEnter.get();
    if (old == hit) return;
    // Exit from the old object up to (not including) the first common ancestor, enter from the
    // new one likewise: moving onto a child does not leave the parent.
    std::vector<Ref<GameObject>> exits, enters;
    // Both lists are complete before any handler runs, and they hold Refs, because a handler may
    // destroy or move objects.
    for (Transform* t = old ? old->transform() : nullptr; t; t = t->parent()) {
        if (IsSelfOrAncestor(t->gameObject(), hit)) break;
        exits.emplace_back(t->gameObject());
    }
    for (Transform* t = hit ? hit->transform() : nullptr; t; t = t->parent()) {
        if (IsSelfOrAncestor(t->gameObject(), old)) break;
        enters.emplace_back(t->gameObject());
    }
    // Set before the handlers are called, so they already see the new object in the event data.
    data.pointerEnter = hit;
    for (auto& g : exits)
        ExecuteEvents::Execute<IPointerExitHandler>(
            g.get(), [&](IPointerExitHandler& h) { h.OnPointerExit(data); });
    // Collected from the child upwards and called in reverse, so a parent is entered before its
    // child. Exits run the other way.
    for (auto it = enters.rbegin(); it != enters.rend(); ++it)
        ExecuteEvents::Execute<IPointerEnterHandler>(
            it->get(), [&](IPointerEnterHandler& h) { h.OnPointerEnter(data); });
}

void EventSystem::PointerDown(int pointerId, glm::vec2 position) {
    Pointer& p = Get(pointerId);
    // A second down without an up in between ends the earlier press as cancelled, so its object
    // still gets its up call.
    if (p.pressed) PointerUp(pointerId, p.data.position, true);
    // Fetched again because the PointerUp above erases a touch pointer, which leaves p dangling.
    Pointer& q = Get(pointerId);
    PointerEventData& d = q.data;
    d.delta = position - d.position;
    d.position = position;
    GameObject* hit = Raycast(position);
    Hover(d, hit);
    q.pressed = true;
    d.used = false;
    d.pressPosition = position;
    // Hover saw the jump from the last position; for the press itself the pointer counts as not
    // having moved.
    d.delta = glm::vec2(0.0f);
    d.dragging = false;
    d.eligibleForClick = true;
    d.pointerPressRaycast = hit;
    GameObject* press = ExecuteEvents::ExecuteHierarchy<IPointerDownHandler>(
        hit, [&](IPointerDownHandler& h) { h.OnPointerDown(d); });
    // If nothing took the down call, the click handler is remembered as pressed. An object that
    // handles only clicks then still passes the comparison in PointerUp.
    if (!press) press = ExecuteEvents::GetEventHandler<IPointerClickHandler>(hit);
    d.pointerPress = press;
    d.pointerDrag = ExecuteEvents::GetEventHandler<IDragHandler>(hit);
}

// Updates position and hover, and carries on a drag if the pointer is pressed.
void EventSystem::Move(Pointer& p, glm::vec2 position) {
    PointerEventData& d = p.data;
    d.delta = position - d.position;
    d.position = position;
    Hover(d, Raycast(position));
    if (!p.pressed) return;
    GameObject* drag = d.pointerDrag.get();
    if (!drag) return;
    if (!d.dragging) {
        // With a threshold of 10, a press at (100, 100) moved to (106, 108) is exactly 10 away and
        // starts the drag.
        if (glm::length(position - d.pressPosition) <
            static_cast<float>(std::max(0, pixelDragThreshold)))
            return;
        d.dragging = true;
        ExecuteEvents::Execute<IBeginDragHandler>(drag,
                                                  [&](IBeginDragHandler& h) { h.OnBeginDrag(d); });
        // A drag taken by another object ends the press: no click follows.
        if (GameObject* press = d.pointerPress.get(); press && press != drag) {
            ExecuteEvents::Execute<IPointerUpHandler>(
                press, [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
            d.pointerPress = nullptr;
            d.eligibleForClick = false;
        }
    }
    // Runs in the same call that began the drag, so OnDrag follows OnBeginDrag at once. A pointer
    // held still sends nothing.
    if (d.delta != glm::vec2(0.0f))
        if (GameObject* g = d.pointerDrag.get())
            ExecuteEvents::Execute<IDragHandler>(g, [&](IDragHandler& h) { h.OnDrag(d); });
}

void EventSystem::PointerMove(int pointerId, glm::vec2 position) {
    Move(Get(pointerId), position);
}

void EventSystem::PointerUp(int pointerId, glm::vec2 position, bool cancelled) {
    auto it = _pointers.find(pointerId);
    // A release without a press is treated as a plain move, or ignored when cancelled.
    if (it == _pointers.end() || !it->second.pressed) {
        if (!cancelled) Move(Get(pointerId), position);
        return;
    }
    Pointer& p = it->second;
    PointerEventData& d = p.data;
    // Catches up with the last movement first, so the drag and the object under the pointer match
    // the release position.
    if (position != d.position) Move(p, position);
    GameObject* press = d.pointerPress.get();
    if (press)
        ExecuteEvents::Execute<IPointerUpHandler>(press,
                                                  [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
    // Taken from what lies under the pointer now, so pressing one button and letting go over
    // another clicks neither.
    GameObject* clickTarget =
        ExecuteEvents::GetEventHandler<IPointerClickHandler>(d.pointerCurrentRaycast.get());
    if (!cancelled && press && press == clickTarget && d.eligibleForClick) {
        const double now = Time::time();
        // A mouse that clicks at times 1.0, 1.2 and 1.6 gets the counts 1, 2 and 1, because the
        // last gap of 0.4 is too long.
        d.clickCount = now - d.clickTime < 0.3 ? d.clickCount + 1 : 1;
        d.clickTime = now;
        ExecuteEvents::Execute<IPointerClickHandler>(
            press, [&](IPointerClickHandler& h) { h.OnPointerClick(d); });
    }
    // Only a drag that really began gets an end call, and it comes after the up and click calls.
    if (d.dragging)
        if (GameObject* g = d.pointerDrag.get())
            ExecuteEvents::Execute<IEndDragHandler>(g, [&](IEndDragHandler& h) { h.OnEndDrag(d); });
    // Cleared after the handlers, which may still read the press and drag objects from the event
    // data.
    d.dragging = false;
    d.eligibleForClick = false;
    d.pointerPress = nullptr;
    d.pointerDrag = nullptr;
    p.pressed = false;
    // A finger that lifts leaves whatever it was over; the mouse stays where it is.
    if (pointerId != kMousePointerId) {
        Hover(d, nullptr);
        // Must stay last: p and d refer into the erased entry.
        _pointers.erase(pointerId);
    }
}

}  // namespace velk
