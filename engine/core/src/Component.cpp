/*
 * Decides when a component's callbacks run. Enabling and disabling, whether of one component or a
 * whole subtree, end in EnableComponent and DisableComponent, whose per-component flags keep Awake
 * to a single run and pair OnEnable with OnDisable.
 */
#include "velk/core/Component.h"

#include "Internal.h"
#include "velk/core/GameObject.h"

namespace velk {

Component::Component() = default;
Component::Component(const Component& other) : Object(other), _enabled(other._enabled) {}
Component::~Component() = default;

Transform* Component::transform() const {
    return _gameObject ? _gameObject->transform() : nullptr;
}

const std::string& Component::name() const {
    static const std::string empty;
    return _gameObject ? _gameObject->name() : empty;
}

void Component::set_name(std::string name) {
    if (_gameObject) _gameObject->set_name(std::move(name));
}

bool Component::isActiveAndEnabled() const {
    return _enabled && !IsDestroyed() && _gameObject && _gameObject->activeInHierarchy();
}

void Component::set_enabled(bool value) {
    if (_enabled == value) return;
    _enabled = value;
    // On an inactive object only the flag changes; Activate acts on it later.
    if (!_gameObject || IsDestroyed() || !_gameObject->activeInHierarchy()) return;
    if (value)
        lifecycle::EnableComponent(*this);
    else
        lifecycle::DisableComponent(*this);
}

namespace lifecycle {

void EnableComponent(Component& c) {
    if (c.IsDestroyed()) return;
    // Awake runs even on a disabled component. The flag is set first so that set_enabled called
    // inside Awake cannot run it again.
    if (!ComponentAccess::awoken(c)) {
        ComponentAccess::awoken(c) = true;
        c.Awake();
    }
    // Tested again because Awake may have disabled, enabled or destroyed the component.
    if (c.enabled() && !ComponentAccess::onEnableCalled(c) && !c.IsDestroyed()) {
        ComponentAccess::onEnableCalled(c) = true;
        c.OnEnable();
    }
}

void DisableComponent(Component& c) {
    if (ComponentAccess::onEnableCalled(c)) {
        ComponentAccess::onEnableCalled(c) = false;
        ComponentAccess::enabledConnections(c).Clear();
        c.OnDisable();
    }
}

void EndSubscriptions(Component& c) {
    ComponentAccess::enabledConnections(c).Clear();
    ComponentAccess::connections(c).Clear();
}

void Activate(GameObject& go) {
    if (!go.activeSelf() || go.IsDestroyed()) return;
    auto comps = go.components();  // snapshot: callbacks may add or remove components
    for (auto& c : comps) {
        // A callback may have switched the object off; the remaining components then wait for the
        // next activation.
        if (!go.activeInHierarchy()) return;
        EnableComponent(*c);
    }
    // Held as Ref because one child's callbacks may destroy a sibling, which then reads as null.
    std::vector<Ref<GameObject>> kids;
    for (Transform* t : go.transform()->children()) kids.emplace_back(t->gameObject());
    for (auto& k : kids)
        if (auto* g = k.get()) Activate(*g);
}

// Must run while activeSelf is still true, or it returns at once. A child that is itself inactive
// cuts off its whole subtree.
void Deactivate(GameObject& go) {
    if (!go.activeSelf() || go.IsDestroyed()) return;
    auto comps = go.components();
    for (auto& c : comps) DisableComponent(*c);
    std::vector<Ref<GameObject>> kids;
    for (Transform* t : go.transform()->children()) kids.emplace_back(t->gameObject());
    for (auto& k : kids)
        if (auto* g = k.get()) Deactivate(*g);
}

}  // namespace lifecycle
}  // namespace velk
