#pragma once
// Base of scene objects and components, and Ref<T>: a weak handle that reads as none once its
// object is destroyed, whoever else still holds it.
#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class Object : public std::enable_shared_from_this<Object> {
public:
    Object();
    virtual ~Object();
    Object& operator=(const Object&) = delete;

    const std::string& name() const { return _name; }
    virtual void set_name(std::string name) { _name = std::move(name); }
    uint64_t instanceId() const { return _instanceId; }
    /// True once Destroy has run on this object (at once or at the end of the frame).
    bool IsDestroyed() const { return _destroyed; }

protected:
    /// Copies make a new object: same name, new id, not destroyed.
    Object(const Object& other);
    friend class ObjectAccess;
    std::string _name;
    bool _destroyed = false;
    bool _destroyPending = false;

private:
    uint64_t _instanceId;
};

/// Weak reference: `get()` is null when the object is gone or destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) {  // NOLINT: implicit on purpose, like a plain pointer
        if (object) {
            _weak = std::static_pointer_cast<const Object>(object->shared_from_this());
            _ptr = object;
        }
    }
    template <class U>
    Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}

    T* get() const {
        if (!_ptr) return nullptr;
        auto locked = _weak.lock();
        if (!locked || locked->IsDestroyed()) return nullptr;
        return _ptr;
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Ref& o) const { return get() == o.get(); }
    bool operator==(const T* p) const { return get() == p; }
    void reset() {
        _weak.reset();
        _ptr = nullptr;
    }

private:
    std::weak_ptr<const Object> _weak;
    T* _ptr = nullptr;
};

}  // namespace velk
