/*
 * Builds, copies, activates, destroys and finds scene objects. Ownership runs down the tree: a
 * scene's root list or the parent's `_ownedChildren` holds the shared pointer, while the
 * transforms' child lists mirror it with raw pointers, so both must change together. An object
 * with a null `_scene` counts as inactive, which keeps half-built copies and detached trees free
 * of activation callbacks; placing a tree sets the scene, links it and only then activates it.
 * Destruction runs callbacks first, then marks the objects, then unlinks the top one.
 */
#include "velk/core/GameObject.h"

#include <algorithm>
#include <cassert>

#include "Internal.h"

namespace velk {

GameObject::GameObject(std::string name) {
    _name = std::move(name);
}
GameObject::~GameObject() {
    // Components may outlive their object in the scene manager's list: mark them gone.
    for (auto& c : _components) {
        lifecycle::EndSubscriptions(*c);
        ObjectAccess::MarkDestroyed(*c);
        // Whoever still holds the component gets a null transform() instead of following a dead
        // pointer.
        ComponentAccess::setGameObject(*c, nullptr);
    }
}

namespace {
Scene* TargetScene() {
    Scene* s = SceneManager::GetActiveScene();
    assert(s && "the scene manager always has an active scene");
    return s;
}
}  // namespace

std::shared_ptr<GameObject> GameObject::CreateDetached(std::string name) {
    auto go = std::make_shared<GameObject>(std::move(name));
    auto t = std::make_shared<Transform>();
    go->_transform = t.get();
    ComponentAccess::setGameObject(*t, go.get());
    go->_components.push_back(t);
    SceneManager::Register(t.get());
    return go;
}

GameObject* GameObject::Create(std::string name, Transform* parent) {
    auto go = CreateDetached(std::move(name));
    GameObject* raw = go.get();
    // A null or destroyed parent makes the object a root of the active scene.
    if (parent && !parent->IsDestroyed()) {
        GameObject* p = parent->gameObject();
        // A child of a detached parent inherits its null scene, so a template tree stays dormant
        // while it is built.
        raw->_scene = p->_scene;
        p->_ownedChildren.push_back(go);
        parent->_children.push_back(raw->_transform);
        raw->_transform->_parent = parent;
    } else {
        Scene* s = TargetScene();
        raw->_scene = s;
        s->_roots.push_back(go);
    }
    if (raw->activeInHierarchy()) lifecycle::Activate(*raw);
    return raw;
}

bool GameObject::activeInHierarchy() const {
    if (IsDestroyed() || !_scene) return false;
    for (const Transform* t = _transform; t; t = t->parent())
        if (!t->gameObject()->_activeSelf) return false;
    return true;
}

void GameObject::SetActive(bool active) {
    if (_activeSelf == active) return;
    // Read before the flag changes, since activeInHierarchy depends on it.
    bool was = activeInHierarchy();
    if (was && !active) {
        // Runs before the flag is cleared because Deactivate skips an object whose own flag is
        // already off.
        lifecycle::Deactivate(*this);
        _activeSelf = false;
        return;
    }
    _activeSelf = active;
    // Under an inactive parent only the flag is stored; activating the parent later reaches this
    // object.
    if (!was && activeInHierarchy()) lifecycle::Activate(*this);
}

void GameObject::Attach(std::shared_ptr<Component> component) {
    Component* raw = component.get();
    // The owner is set before enabling so that Awake and OnEnable can already reach the object and
    // its transform.
    ComponentAccess::setGameObject(*raw, this);
    _components.push_back(std::move(component));
    SceneManager::Register(raw);
    if (activeInHierarchy()) lifecycle::EnableComponent(*raw);
}

void GameObject::RemoveComponent(Component* component) {
    std::erase_if(_components, [component](const auto& c) { return c.get() == component; });
}

namespace {

// Lists parents before their children, with `go` itself first.
void CollectTree(GameObject& go, std::vector<GameObject*>& out) {
    out.push_back(&go);
    for (Transform* t : go.transform()->children()) CollectTree(*t->gameObject(), out);
}

void DestroyComponentNow(Component& c) {
    if (c.IsDestroyed()) return;
    lifecycle::DisableComponent(c);
    lifecycle::EndSubscriptions(c);
    // OnDestroy is paired with Awake: a component that never woke gets neither.
    if (ComponentAccess::awoken(c)) c.OnDestroy();
    ObjectAccess::MarkDestroyed(c);
}

}  // namespace

void GameObject::DestroyImmediate(Object* object) {
    if (!object || object->IsDestroyed()) return;
    // Removing a component or unlinking an object can drop the last owning pointer while this
    // function still uses it.
    auto keepAlive = object->shared_from_this();
    if (auto* comp = dynamic_cast<Component*>(object)) {
        if (dynamic_cast<Transform*>(comp)) {  // a transform goes with its object
            if (comp->gameObject()) DestroyImmediate(comp->gameObject());
            return;
        }
        DestroyComponentNow(*comp);
        if (auto* go = comp->gameObject()) go->RemoveComponent(comp);
        SceneManager::ReleaseDestroyed(1);
        return;
    }
    auto* go = dynamic_cast<GameObject*>(object);
    if (!go) {
        ObjectAccess::MarkDestroyed(*object);
        return;
    }
    // OnDisable runs across the active part of the tree before the first OnDestroy. The tree is
    // collected afterwards, as these callbacks may change it.
    if (go->activeInHierarchy()) lifecycle::Deactivate(*go);
    std::vector<GameObject*> tree;
    CollectTree(*go, tree);
    // OnDestroy may destroy other members of the tree; these pointers keep the raw ones in `tree`
    // valid to the end.
    std::vector<std::shared_ptr<Object>> hold;
    for (GameObject* g : tree) hold.push_back(g->shared_from_this());
    size_t marked = 0;
    for (GameObject* g : tree) {
        // A copy, since OnDestroy may remove components from the list being walked.
        auto comps = g->_components;
        for (auto& c : comps) {
            // An earlier callback may already have destroyed this one; skipping it avoids a second
            // OnDestroy.
            if (c->IsDestroyed()) continue;
            lifecycle::EndSubscriptions(*c);
            if (ComponentAccess::awoken(*c)) c->OnDestroy();
            ObjectAccess::MarkDestroyed(*c);
            // Transforms are left out of the count: three objects with two other live components
            // each give 6, not 9.
            if (!dynamic_cast<Transform*>(c.get())) ++marked;
        }
    }
    // Objects are marked only after all the callbacks, so a Ref to another object of the tree
    // still resolves inside OnDestroy unless a callback destroyed it.
    for (GameObject* g : tree) ObjectAccess::MarkDestroyed(*g);
    SceneManager::ReleaseDestroyed(marked);
    // Detach from the owner so memory goes once the last holder lets go.
    Transform* t = go->_transform;
    if (Transform* parent = t->_parent) {
        // Only the top object is unlinked; the links inside the tree stay, so the descendants are
        // released along with it.
        std::erase(parent->_children, t);
        std::erase_if(parent->gameObject()->_ownedChildren,
                      [go](const auto& p) { return p.get() == go; });
        t->_parent = nullptr;
    } else if (go->_scene) {
        std::erase_if(go->_scene->_roots, [go](const auto& p) { return p.get() == go; });
    }
    // Cleared last because the root list above is found through `_scene`.
    for (GameObject* g : tree) g->_scene = nullptr;
}

void GameObject::Destroy(Object* object, float delay) {
    if (!object || object->IsDestroyed()) return;
    SceneManager::ScheduleDestroy(object, delay);
}

namespace {

std::shared_ptr<GameObject> CopyTree(const GameObject& src, CloneMap& map, bool top) {
    // Copies one object without its children. Only the top is renamed: "Lamp" becomes
    // "Lamp(Clone)" while its child "Bulb" keeps its name.
    auto go = std::make_shared<GameObject>(top ? src.name() + "(Clone)" : src.name());
    go->set_tag(src.tag());
    go->set_layer(src.layer());
    map.Add(&src, go.get());
    return go;
}

}  // namespace

GameObject* GameObject::Instantiate(const GameObject* original, Transform* parent) {
    if (!original || original->IsDestroyed()) return nullptr;
    CloneMap map;
    std::vector<Component*> cloned;
    std::vector<std::pair<const GameObject*, GameObject*>> pairs;

    // Build the copy detached (no scene: no lifecycle runs), then place it.
    std::function<std::shared_ptr<GameObject>(const GameObject&, bool)> copy =
        [&](const GameObject& src, bool top) {
            auto go = CopyTree(src, map, top);
            GameObject* raw = go.get();
            raw->_activeSelf = src._activeSelf;
            // The transform is made by hand, not cloned, because its parent and child links must
            // point into the new tree.
            auto t = std::make_shared<Transform>();
            raw->_transform = t.get();
            ComponentAccess::setGameObject(*t, raw);
            raw->_components.push_back(t);
            map.Add(src._transform, t.get());
            t->_localPosition = src._transform->_localPosition;
            t->_localRotation = src._transform->_localRotation;
            t->_localScale = src._transform->_localScale;
            for (const auto& c : src._components) {
                if (c.get() == src._transform || c->IsDestroyed()) continue;
                auto cc = c->Clone();
                if (!cc) continue;
                ComponentAccess::setGameObject(*cc, raw);
                map.Add(c.get(), cc.get());
                cloned.push_back(cc.get());
                raw->_components.push_back(std::move(cc));
            }
            for (Transform* ct : src._transform->children()) {
                auto child = copy(*ct->gameObject(), false);
                child->_transform->_parent = raw->_transform;
                raw->_transform->_children.push_back(child->_transform);
                raw->_ownedChildren.push_back(child);
            }
            return go;
        };
    auto root = copy(*original, true);
    // Waits until the whole tree is copied, so the map also holds objects that come later in the
    // tree than the component using it.
    for (Component* c : cloned) c->OnCloned(map);

    GameObject* raw = root.get();
    // Under a detached parent the scene is null, so the copy is linked but not activated.
    Scene* scene = parent && !parent->IsDestroyed() ? parent->gameObject()->_scene : TargetScene();
    std::vector<GameObject*> tree;
    CollectTree(*raw, tree);
    for (GameObject* g : tree) {
        g->_scene = scene;
        for (auto& c : g->_components) SceneManager::Register(c.get());
    }
    if (parent && !parent->IsDestroyed()) {
        raw->_transform->_parent = parent;
        parent->_children.push_back(raw->_transform);
        parent->gameObject()->_ownedChildren.push_back(root);
    } else {
        scene->_roots.push_back(root);
    }
    // The links and local values were written directly, not through the setters, so the change is
    // marked here.
    raw->_transform->MarkDirty();
    // Comes last so that Awake sees a complete, placed tree on which OnCloned has already run.
    if (raw->activeInHierarchy()) lifecycle::Activate(*raw);
    return raw;
}

GameObject* GameObject::Find(std::string_view name) {
    GameObject* found = nullptr;
    if (name.find('/') != std::string_view::npos) {
        std::string_view rest = name;
        if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        size_t slash = rest.find('/');
        std::string_view first = rest.substr(0, slash);
        // "/Rig/Hips" gives first "Rig" and tail "Hips"; "/Rig" gives an empty tail, which means
        // the root itself.
        std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
        SceneManager::VisitLoadedRoots([&](GameObject& root) {
            // Returning true moves on to the next root, so when several roots share the name, one
            // lacking the path does not end the search.
            if (root.name() != first || !root.activeInHierarchy()) return true;
            Transform* t = tail.empty() ? root.transform() : root.transform()->Find(tail);
            if (t && t->gameObject()->activeInHierarchy()) found = t->gameObject();
            return found == nullptr;
        });
        return found;
    }
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        root.VisitTree(false, [&](const GameObject& g) {
            if (g.name() == name) found = const_cast<GameObject*>(&g);
            return found == nullptr;
        });
        // The inner false ends the walk of this tree; this one ends the walk over the roots.
        return found == nullptr;
    });
    return found;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
    // Gathers every match, then keeps the first in visiting order.
    auto all = FindGameObjectsWithTag(tag);
    return all.empty() ? nullptr : all.front();
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
    std::vector<GameObject*> out;
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        root.VisitTree(false, [&](const GameObject& g) {
            if (g.tag() == tag) out.push_back(const_cast<GameObject*>(&g));
            return true;
        });
        return true;
    });
    return out;
}

}  // namespace velk
