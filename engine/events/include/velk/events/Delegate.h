#pragma once
// Multicast delegates. A handler is either an (object, method) pair, which compares equal to
// another registration of the same object and method, or a plain callable identified by the id
// Add returns. Handlers run in registration order on a snapshot, so a handler may add or remove
// handlers (the change applies from the next invocation). Remove drops the last equal
// registration, as removing from a multicast list does. Connect registers the same way and
// returns a ScopedConnection that takes the handler off when it goes; that takes effect at once,
// also for an invocation under way and for copies of the delegate that share the registration.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/events/ScopedConnection.h"

namespace velk {

namespace detail {
/// The identity of an (object, method) pair: object address, method pointer bytes and type.
struct HandlerKey {
    const void* object = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> method{};
    std::size_t methodSize = 0;
    const std::type_info* type = nullptr;
    std::size_t callableId = 0;  // non-zero for plain callables

    bool operator==(const HandlerKey& o) const {
        if (callableId != 0 || o.callableId != 0) return callableId == o.callableId;
        return object == o.object && methodSize == o.methodSize && *type == *o.type &&
               std::memcmp(method.data(), o.method.data(), methodSize) == 0;
    }

    template <class M>
    static HandlerKey Of(const void* object, M method) {
        static_assert(sizeof(M) <= 2 * sizeof(void*), "method pointer too large");
        HandlerKey key;
        key.object = object;
        key.methodSize = sizeof(M);
        key.type = &typeid(M);
        std::memcpy(key.method.data(), &method, sizeof(M));
        return key;
    }
};

inline std::size_t NextCallableId() {
    static std::atomic<std::size_t> next{0};
    return ++next;
}
}  // namespace detail

template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    /// Registers object->method. Registering the same pair twice makes it run twice.
    template <class T>
    void Add(T* object, R (T::*method)(Args...)) {
        Push(detail::HandlerKey::Of(object, method), Bind(object, method));
    }
    template <class T>
    void Add(const T* object, R (T::*method)(Args...) const) {
        Push(detail::HandlerKey::Of(object, method), Bind(object, method));
    }
    /// Registers a plain callable; the returned id removes it.
    std::size_t Add(Function fn) {
        detail::HandlerKey key = CallableKey();
        Push(key, std::move(fn));
        return key.callableId;
    }

    /// Registers like Add; the handler stays until the returned connection is reset or goes.
    template <class T>
    [[nodiscard]] ScopedConnection Connect(T* object, R (T::*method)(Args...)) {
        return ScopedConnection(Push(detail::HandlerKey::Of(object, method), Bind(object, method)));
    }
    template <class T>
    [[nodiscard]] ScopedConnection Connect(const T* object, R (T::*method)(Args...) const) {
        return ScopedConnection(Push(detail::HandlerKey::Of(object, method), Bind(object, method)));
    }
    [[nodiscard]] ScopedConnection Connect(Function fn) {
        return ScopedConnection(Push(CallableKey(), std::move(fn)));
    }

    /// Removes the last registration equal to object->method. Returns false when none.
    template <class T>
    bool Remove(T* object, R (T::*method)(Args...)) {
        return RemoveKey(detail::HandlerKey::Of(object, method));
    }
    template <class T>
    bool Remove(const T* object, R (T::*method)(Args...) const) {
        return RemoveKey(detail::HandlerKey::Of(object, method));
    }
    bool Remove(std::size_t callableId) {
        detail::HandlerKey key;
        key.callableId = callableId;
        return RemoveKey(key);
    }
    /// Removes every registration made for `object`.
    void RemoveObject(const void* object) {
        std::erase_if(_entries, [object](const auto& e) {
            return !e->connected || (e->key.callableId == 0 && e->key.object == object);
        });
    }

    template <class T>
    bool Contains(T* object, R (T::*method)(Args...)) const {
        auto key = detail::HandlerKey::Of(object, method);
        return std::any_of(_entries.begin(), _entries.end(),
                           [&](const auto& e) { return e->connected && e->key == key; });
    }

    void Clear() { _entries.clear(); }
    bool Empty() const { return Count() == 0; }
    /// Registered handlers, not counting those whose connection was reset.
    std::size_t Count() const {
        return static_cast<std::size_t>(std::count_if(
            _entries.begin(), _entries.end(), [](const auto& e) { return e->connected.load(); }));
    }
    explicit operator bool() const { return !Empty(); }

    /// Runs every handler in registration order; skipped when nobody listens.
    void Invoke(Args... args) const {
        if (_entries.empty()) return;
        auto snapshot = _entries;
        for (const auto& e : snapshot)
            if (e->connected) e->fn(args...);
    }
    void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

private:
    struct Entry : detail::Registration {
        Entry(const detail::HandlerKey& k, Function f) : key(k), fn(std::move(f)) {}
        detail::HandlerKey key;
        Function fn;
    };

    template <class T, class M>
    static Function Bind(T* object, M method) {
        return [object, method](Args... a) -> R {
            return (object->*method)(std::forward<Args>(a)...);
        };
    }
    static detail::HandlerKey CallableKey() {
        detail::HandlerKey key;
        key.callableId = detail::NextCallableId();
        return key;
    }
    /// Appends a registration; those whose connection was reset are dropped on the way.
    std::shared_ptr<Entry> Push(const detail::HandlerKey& key, Function fn) {
        Prune();
        auto entry = std::make_shared<Entry>(key, std::move(fn));
        _entries.push_back(entry);
        return entry;
    }
    void Prune() {
        std::erase_if(_entries, [](const auto& e) { return !e->connected; });
    }

    bool RemoveKey(const detail::HandlerKey& key) {
        Prune();
        for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
            if ((*it)->key == key) {
                _entries.erase(std::next(it).base());
                return true;
            }
        }
        return false;
    }

    std::vector<std::shared_ptr<Entry>> _entries;
};

/// A broadcast facility keyed by an enumeration: listeners per key, run in registration order.
template <class Key, class... Args>
class Broadcaster {
public:
    using Handler = Delegate<void(Args...)>;

    Handler& On(Key key) { return _handlers[static_cast<std::size_t>(key)]; }

    void Broadcast(Key key, Args... args) {
        auto it = _handlers.find(static_cast<std::size_t>(key));
        if (it == _handlers.end()) return;
        Handler copy = it->second;
        copy.Invoke(args...);
    }
    void Clear() { _handlers.clear(); }

private:
    std::unordered_map<std::size_t, Handler> _handlers;
};

}  // namespace velk
