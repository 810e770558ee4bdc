#pragma once
// Components: behaviour attached to a scene object, with the usual lifecycle. The scene manager
// calls Awake when the object first becomes active, OnEnable/OnDisable as it is enabled and
// activated, Start before the first Update, then Update, LateUpdate and FixedUpdate every frame,
// and OnDestroy when it goes away. Subscriptions kept in connections() end when the component is
// destroyed, those in enabledConnections() when it is disabled, without code of its own.
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "velk/core/Object.h"
#include "velk/events/ConnectionList.h"

namespace velk {

class GameObject;
class Transform;
class CloneMap;

class Component : public Object {
public:
    Component();
    ~Component() override;
    Component& operator=(const Component&) = delete;

    GameObject* gameObject() const { return _gameObject; }
    Transform* transform() const;
    const std::string& name() const;
    void set_name(std::string name) override;

    bool enabled() const { return _enabled; }
    void set_enabled(bool value);
    /// Enabled and its object active in the hierarchy.
    bool isActiveAndEnabled() const;

    /// A deep copy of this component's own state for Instantiate; components that cannot be
    /// copied return null and are left out of the copy.
    virtual std::shared_ptr<Component> Clone() const { return nullptr; }
    /// After a copy: remap references that pointed into the original tree.
    virtual void OnCloned(const CloneMap& map) { (void)map; }

    // Lifecycle, overridden by behaviours.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

protected:
    /// Copy for Clone(): the state of the component itself, not attached to any object. The
    /// copy starts without subscriptions.
    Component(const Component& other);

    /// Subscriptions kept while this component exists: undone when it is destroyed, just before
    /// OnDestroy, so a component that is going hears nothing more.
    ConnectionList& connections() { return _connections; }
    /// Subscriptions kept while it is enabled: undone when it is disabled, just before
    /// OnDisable; those made in OnEnable are made again when it is enabled again.
    ConnectionList& enabledConnections() { return _enabledConnections; }

private:
    friend class GameObject;
    friend class SceneManager;
    friend class ComponentAccess;
    GameObject* _gameObject = nullptr;
    bool _enabled = true;
    bool _awoken = false;
    bool _started = false;
    bool _onEnableCalled = false;
    ConnectionList _connections;
    ConnectionList _enabledConnections;
};

/// Convenience base: Clone() through the copy constructor of `Derived`.
template <class Derived, class Base = Component>
class Cloneable : public Base {
public:
    using Base::Base;
    std::shared_ptr<Component> Clone() const override {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
};

/// Maps objects of an original tree to their copies during Instantiate.
class CloneMap {
public:
    void Add(const Object* original, Object* copy) { _map[original] = copy; }
    /// The copy of `original`, or `original` itself when it lies outside the copied tree.
    template <class T>
    T* Map(T* original) const {
        if (!original) return nullptr;
        auto it = _map.find(original);
        return it == _map.end() ? original : static_cast<T*>(it->second);
    }
    template <class T>
    Ref<T> Map(const Ref<T>& original) const {
        return Ref<T>(Map(original.get()));
    }

private:
    std::unordered_map<const Object*, Object*> _map;
};

}  // namespace velk
