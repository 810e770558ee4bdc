#pragma once
// The two single-instance forms built on here:
// - Singleton<T>: a lazily created, lock-guarded holder (double-checked creation). T declares
//   `friend class Singleton<T>;` and keeps its constructor private or protected. The instance
//   lives for the rest of the run.
// - SimpleSingleton<T>: a scene-object manager. The first instance becomes Instance() and is
//   kept across scene loads; any later instance destroys its own scene object.
#include <atomic>
#include <mutex>

#include "velk/core/Core.h"

namespace velk {

template <class T>
class Singleton {
public:
    /// The single T, created on first use.
    static T* Instance() {
        T* p = s_instance.load(std::memory_order_acquire);
        if (p) return p;
        std::lock_guard<std::mutex> lock(s_objectLock);
        p = s_instance.load(std::memory_order_relaxed);
        if (!p) {
            p = new T();  // lives for the run
            s_instance.store(p, std::memory_order_release);
        }
        return p;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline std::mutex s_objectLock;
    static inline std::atomic<T*> s_instance{nullptr};
};

/// Scene-object singleton. Derive as `class X : public Cloneable<X, SimpleSingleton<X>>` (or
/// directly); override OnSingletonAwake for the first instance's creation work.
template <class T>
class SimpleSingleton : public Component {
public:
    static T* Instance() { return _instance.get(); }

    void Awake() override {
        T* current = _instance.get();
        if (current && current != static_cast<T*>(this)) {
            _duplicate = true;
            GameObject::Destroy(gameObject());
            return;
        }
        _instance = static_cast<T*>(this);
        SceneManager::DontDestroyOnLoad(gameObject());
        OnSingletonAwake();
    }

    /// True for a later instance that is destroying itself.
    bool IsDuplicate() const { return _duplicate; }

protected:
    SimpleSingleton() = default;
    SimpleSingleton(const SimpleSingleton& other) : Component(other) {}
    virtual void OnSingletonAwake() {}

private:
    static inline Ref<T> _instance;
    bool _duplicate = false;
};

}  // namespace velk
