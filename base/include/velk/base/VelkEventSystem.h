#pragma once
// The SDK event system: one handler slot per EventDef, each holding handlers of one signature.
// Every operation runs under one re-entrant lock (handlers included, on the calling thread),
// so it may be used from any thread and a handler may send or add further events.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "velk/base/EventHandlers.h"
#include "velk/base/Singleton.h"
#include "velk/events/ScopedConnection.h"

namespace velk {

enum class EventDef : int {
    Event_ChangeBlendshape = 0,  // (blend-shape name: string, weight: float 0..100)
    Event_ChangeHairColor = 1,   // (colour: RGBA floats)
    Event_Max = 2,               // size of the table, not an event
};

/// "Event_ChangeBlendshape", "Event_ChangeHairColor", "Event_Max", or the number.
std::string EventDefName(EventDef evt);

/// A deferred event: handlers as they were when posted, and the parameters.
class IPostEventWrapper {
public:
    virtual ~IPostEventWrapper() = default;
    virtual void Execute() = 0;
};

class VelkEventSystem : public Singleton<VelkEventSystem> {
public:
    /// Registers object->method on `evt`. Refused (error log, returns false) when the slot holds
    /// handlers of another signature.
    template <class T, class... M>
    bool AddEventHandler(EventDef evt, T* object, void (T::*method)(M...)) {
        auto [key, fn] = detail::Bind(object, method);
        return AddTyped<detail::EventArgT<M>...>(evt, key, std::move(fn)) != nullptr;
    }
    /// Registers a plain callable of the signature void(A...), given explicitly:
    /// AddEventHandler<std::string, float>(evt, fn). Returns its id (0 when refused).
    template <class... A, class F>
    std::size_t AddEventHandler(EventDef evt, F&& fn) {
        std::size_t id = NextCallableId();
        std::function<void(const detail::EventArgT<A>&...)> f(std::forward<F>(fn));
        return AddTyped<detail::EventArgT<A>...>(evt, detail::CallableKey(id), std::move(f)) ? id
                                                                                             : 0;
    }

    /// Registers like AddEventHandler; the handler stays until the returned connection is reset
    /// or goes (from any thread). A refused registration gives a connection that is not
    /// connected.
    template <class T, class... M>
    [[nodiscard]] ScopedConnection Connect(EventDef evt, T* object, void (T::*method)(M...)) {
        auto [key, fn] = detail::Bind(object, method);
        return Connection(evt, AddTyped<detail::EventArgT<M>...>(evt, key, std::move(fn)));
    }
    template <class... A, class F>
    [[nodiscard]] ScopedConnection Connect(EventDef evt, F&& fn) {
        std::size_t id = NextCallableId();
        std::function<void(const detail::EventArgT<A>&...)> f(std::forward<F>(fn));
        return Connection(
            evt, AddTyped<detail::EventArgT<A>...>(evt, detail::CallableKey(id), std::move(f)));
    }

    /// Removes the last registration of object->method. An empty slot is left alone without a
    /// message; a slot of another signature logs an error.
    template <class T, class... M>
    bool RemoveEventHandler(EventDef evt, T* object, void (T::*method)(M...)) {
        return RemoveTyped(evt, detail::SignatureOf<detail::EventArgT<M>...>(),
                           detail::SignatureName<detail::EventArgT<M>...>(),
                           detail::HandlerKey::Of(object, method));
    }
    /// Removes a plain callable registered with the signature void(A...).
    template <class... A>
    bool RemoveEventHandler(EventDef evt, std::size_t callableId) {
        return RemoveTyped(evt, detail::SignatureOf<detail::EventArgT<A>...>(),
                           detail::SignatureName<detail::EventArgT<A>...>(),
                           detail::CallableKey(callableId));
    }

    /// Calls the handlers of `evt` in order when they have exactly the signature of the call;
    /// otherwise nothing.
    template <class... P>
    void SendEvent(EventDef evt, const P&... params) {
        using List = detail::HandlerList<detail::EventArgT<P>...>;
        std::lock_guard<std::recursive_mutex> lock(s_objectLock);
        List* list = Find<List>(evt);
        if (!list) return;
        auto handlers = list->Take();
        List::Run(handlers, detail::EventArgT<P>(params)...);
    }

    /// Queues the handlers of `evt` (as they are now) with the parameters for UpdatePostEvent,
    /// when they have the signature of the call; otherwise nothing.
    template <class... P>
    void PostEvent(EventDef evt, const P&... params) {
        using List = detail::HandlerList<detail::EventArgT<P>...>;
        std::lock_guard<std::recursive_mutex> lock(s_objectLock);
        List* list = Find<List>(evt);
        if (!list) return;
        _postEventList.push_back(std::make_unique<PostEventWrapper<detail::EventArgT<P>...>>(
            list->Take(), detail::EventArgT<P>(params)...));
    }

    /// Runs every posted event in posting order and empties the queue.
    void UpdatePostEvent();

    /// Number of handlers on `evt` (0 for an empty slot).
    std::size_t HandlerCount(EventDef evt);
    /// Pending posted events.
    std::size_t PostedCount();
    /// Empties every slot and the post queue (tests and engine shutdown).
    void Clear();

private:
    friend class Singleton<VelkEventSystem>;
    VelkEventSystem() = default;

    template <class... A>
    class PostEventWrapper final : public IPostEventWrapper {
    public:
        using List = detail::HandlerList<A...>;
        PostEventWrapper(typename List::Snapshot handlers, A... params)
            : callback(std::move(handlers)), param(std::move(params)...) {}
        void Execute() override {
            std::apply([this](const A&... p) { List::Run(callback, p...); }, param);
        }
        typename List::Snapshot callback;
        std::tuple<A...> param;
    };

    static constexpr int kSlots = static_cast<int>(EventDef::Event_Max);

    template <class List>
    List* Find(EventDef evt) {
        int i = static_cast<int>(evt);
        if (i < 0 || i >= kSlots || !_actionTable[i]) return nullptr;
        return dynamic_cast<List*>(_actionTable[i].get());
    }

    /// The new registration, or null when refused.
    template <class... A>
    std::shared_ptr<detail::Registration> AddTyped(EventDef evt, detail::HandlerKey key,
                                                   std::function<void(const A&...)> fn) {
        using List = detail::HandlerList<A...>;
        std::lock_guard<std::recursive_mutex> lock(s_objectLock);
        int i = static_cast<int>(evt);
        if (i < 0 || i >= kSlots) return nullptr;
        if (!CheckValidAdd(evt, detail::SignatureOf<A...>(), detail::SignatureName<A...>()))
            return nullptr;
        if (!_actionTable[i]) _actionTable[i] = std::make_unique<List>();
        return static_cast<List*>(_actionTable[i].get())->Add(key, std::move(fn));
    }
    bool RemoveRegistration(EventDef evt, const detail::Registration& registration);
    /// The instance lives for the run, so the connection may keep a pointer to it.
    ScopedConnection Connection(EventDef evt, std::shared_ptr<detail::Registration> r) {
        if (!r) return {};
        return ScopedConnection(r, [this, evt](const detail::Registration& registration) {
            RemoveRegistration(evt, registration);
        });
    }

    bool CheckValidAdd(EventDef evt, std::type_index signature, const std::string& name);
    bool RemoveTyped(EventDef evt, std::type_index signature, const std::string& name,
                     const detail::HandlerKey& key);
    static std::size_t NextCallableId();

    static inline std::recursive_mutex s_objectLock;
    std::unique_ptr<detail::HandlerListBase> _actionTable[kSlots];
    std::vector<std::unique_ptr<IPostEventWrapper>> _postEventList;
};

}  // namespace velk
