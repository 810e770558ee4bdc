#pragma once
// Lifecycle helpers shared by the core's sources.
#include "velk/core/GameObject.h"

namespace velk {

class ComponentAccess {
public:
    static bool& awoken(Component& c) { return c._awoken; }
    static bool& started(Component& c) { return c._started; }
    static bool& onEnableCalled(Component& c) { return c._onEnableCalled; }
    static void setGameObject(Component& c, GameObject* go) { c._gameObject = go; }
    static ConnectionList& connections(Component& c) { return c._connections; }
    static ConnectionList& enabledConnections(Component& c) { return c._enabledConnections; }
};

class ObjectAccess {
public:
    static void MarkDestroyed(Object& o) { o._destroyed = true; }
    static bool& destroyPending(Object& o) { return o._destroyPending; }
};

namespace lifecycle {
/// Runs Awake/OnEnable on the subtree below `go` that is now active.
void Activate(GameObject& go);
/// Runs OnDisable on the subtree below `go` that was active.
void Deactivate(GameObject& go);
void EnableComponent(Component& c);
void DisableComponent(Component& c);
/// Undoes every subscription of a component that is going: it hears nothing from here on.
void EndSubscriptions(Component& c);
}  // namespace lifecycle

}  // namespace velk
