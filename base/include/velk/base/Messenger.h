#pragma once
// The app-wide broadcast facility: listeners without arguments keyed by MessengerEvents, run in
// registration order. Main thread only.
#include <cstddef>
#include <functional>

#include "velk/events/Delegate.h"

namespace velk {

enum class MessengerEvents : int {
    NONE = 0,
    SWITCHSCENE = 1,  // a scene switch: the avatar manager removes the previous avatars
    ACC_LOADED = 2,   // the required accessories have loaded
    COUNT = 3,
};

class Messenger {
public:
    template <class T>
    static void AddListener(MessengerEvents id, T* object, void (T::*method)()) {
        Bus().On(id).Add(object, method);
    }
    /// Plain callable; returns an id for RemoveListener.
    static std::size_t AddListener(MessengerEvents id, std::function<void()> fn) {
        return Bus().On(id).Add(std::move(fn));
    }
    /// Registers like AddListener; the listener stays until the returned connection is reset or
    /// goes.
    template <class T>
    [[nodiscard]] static ScopedConnection Connect(MessengerEvents id, T* object,
                                                  void (T::*method)()) {
        return Bus().On(id).Connect(object, method);
    }
    [[nodiscard]] static ScopedConnection Connect(MessengerEvents id, std::function<void()> fn) {
        return Bus().On(id).Connect(std::move(fn));
    }
    /// Removes the last registration equal to object->method.
    template <class T>
    static bool RemoveListener(MessengerEvents id, T* object, void (T::*method)()) {
        return Bus().On(id).Remove(object, method);
    }
    static bool RemoveListener(MessengerEvents id, std::size_t callableId) {
        return Bus().On(id).Remove(callableId);
    }
    static void Broadcast(MessengerEvents id);
    static std::size_t ListenerCount(MessengerEvents id) { return Bus().On(id).Count(); }
    /// Forgets every listener (tests and engine shutdown).
    static void Reset() { Bus().Clear(); }

private:
    static Broadcaster<MessengerEvents>& Bus();
};

}  // namespace velk
