#pragma once
// Scene objects: name, tag, layer, active flag, a transform and components. Created into the
// active scene with GameObject::Create; destroyed with Destroy (end of frame) or DestroyImmediate.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/Component.h"
#include "velk/core/Transform.h"

namespace velk {

class Scene;

class GameObject final : public Object {
public:
    /// Use GameObject::Create; public only for make_shared.
    explicit GameObject(std::string name);
    ~GameObject() override;

    /// A new, active object at the root of the active scene (or under `parent`).
    static GameObject* Create(std::string name = "GameObject", Transform* parent = nullptr);

    /// An object outside every scene (templates): no lifecycle runs on it or its children.
    static std::shared_ptr<GameObject> CreateDetached(std::string name);

    Transform* transform() const { return _transform; }
    Scene* scene() const { return _scene; }

    const std::string& tag() const { return _tag; }
    void set_tag(std::string tag) { _tag = std::move(tag); }
    bool CompareTag(std::string_view tag) const { return _tag == tag; }
    int layer() const { return _layer; }
    void set_layer(int layer) { _layer = layer; }

    bool activeSelf() const { return _activeSelf; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    template <class T, class... A>
    T* AddComponent(A&&... args) {
        auto c = std::make_shared<T>(std::forward<A>(args)...);
        T* raw = c.get();
        Attach(std::move(c));
        return raw;
    }
    /// Attaches an already made component (used by copies and factories).
    Component* AddComponentInstance(std::shared_ptr<Component> component) {
        Component* raw = component.get();
        Attach(std::move(component));
        return raw;
    }

    template <class T>
    T* GetComponent() const {
        for (const auto& c : _components)
            if (!c->IsDestroyed())
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (const auto& c : _components)
            if (!c->IsDestroyed())
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    /// Depth-first over this object and its descendants (inactive ones when asked).
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        T* found = nullptr;
        VisitTree(includeInactive, [&](const GameObject& go) {
            found = go.GetComponent<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        VisitTree(includeInactive, [&](const GameObject& go) {
            for (auto* c : go.GetComponents<T>()) out.push_back(c);
            return true;
        });
        return out;
    }
    template <class T>
    T* GetComponentInParent() const {
        for (Transform* t = _transform; t; t = t->parent())
            if (auto* c = t->gameObject()->GetComponent<T>()) return c;
        return nullptr;
    }

    const std::vector<std::shared_ptr<Component>>& components() const { return _components; }

    /// Visits this object and descendants depth-first; stops when `fn` returns false.
    template <class F>
    bool VisitTree(bool includeInactive, F&& fn) const {
        if (!includeInactive && !activeInHierarchy()) return true;
        if (!fn(*this)) return false;
        for (Transform* child : _transform->children()) {
            if (!child->gameObject()->VisitTree(includeInactive, fn)) return false;
        }
        return true;
    }

    /// Destroys at the end of the frame (`delay` seconds later when > 0).
    static void Destroy(Object* object, float delay = 0.0f);
    /// Destroys at once: OnDisable/OnDestroy run and every Ref reads as none on return.
    static void DestroyImmediate(Object* object);

    /// Deep copy of `original` and its descendants with every copyable component; the copy's
    /// name gets "(Clone)" appended. Parented under `parent` (world placement kept) or at the
    /// root of the active scene.
    static GameObject* Instantiate(const GameObject* original, Transform* parent = nullptr);

    /// First active object with that name, searching loaded scenes (a '/' path is relative to
    /// the roots).
    static GameObject* Find(std::string_view name);
    static GameObject* FindWithTag(std::string_view tag);
    static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);

    template <class T>
    static T* FindObjectOfType(bool includeInactive = false);
    template <class T>
    static std::vector<T*> FindObjectsOfType(bool includeInactive = false);

private:
    friend class Transform;
    friend class SceneManager;
    friend class Scene;
    void Attach(std::shared_ptr<Component> component);
    void RemoveComponent(Component* component);

    std::string _tag = "Untagged";
    int _layer = 0;
    bool _activeSelf = true;
    Transform* _transform = nullptr;
    Scene* _scene = nullptr;
    std::vector<std::shared_ptr<Component>> _components;
    // Children are owned by their parent; roots by their scene.
    std::vector<std::shared_ptr<GameObject>> _ownedChildren;
};

}  // namespace velk

#include "velk/core/SceneManager.h"

namespace velk {
template <class T>
T* GameObject::FindObjectOfType(bool includeInactive) {
    T* found = nullptr;
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        found = root.GetComponentInChildren<T>(includeInactive);
        return found == nullptr;
    });
    return found;
}
template <class T>
std::vector<T*> GameObject::FindObjectsOfType(bool includeInactive) {
    std::vector<T*> out;
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        for (auto* c : root.GetComponentsInChildren<T>(includeInactive)) out.push_back(c);
        return true;
    });
    return out;
}
}  // namespace velk
