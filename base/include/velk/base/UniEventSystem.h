#pragma once
// The app event system: a main-thread map from UniEventDef to handlers of one signature each.
// No lock; created on first use and kept for the run.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "velk/base/EventHandlers.h"
#include "velk/events/ScopedConnection.h"

namespace velk {

enum class UniEventDef : int {
    Update_Redo_State = 0,      // no arguments: refresh the undo/redo buttons
    Upload_Gif_Oss_Status = 1,  // unused
    List_Oss_Files = 2,         // (list of storage object summaries)
};

/// "Update_Redo_State", "Upload_Gif_Oss_Status", "List_Oss_Files", or the number.
std::string UniEventDefName(UniEventDef evt);

/// Raised by SendEvent when the call's signature differs from the registered handlers'.
class EventSignatureError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class UniEventSystem {
public:
    static UniEventSystem* Instance();

    /// Registers object->method; refused with an error log when `evt` holds handlers of another
    /// signature.
    template <class T, class... M>
    bool AddEvent(UniEventDef evt, T* object, void (T::*method)(M...)) {
        auto [key, fn] = detail::Bind(object, method);
        return InternalAddEvent<detail::EventArgT<M>...>(evt, key, std::move(fn)) != nullptr;
    }
    /// Registers a plain callable of the signature void(A...); returns its id (0 when refused).
    template <class... A, class F>
    std::size_t AddEvent(UniEventDef evt, F&& fn) {
        std::size_t id = ++_nextCallableId;
        std::function<void(const detail::EventArgT<A>&...)> f(std::forward<F>(fn));
        return InternalAddEvent<detail::EventArgT<A>...>(evt, detail::CallableKey(id), std::move(f))
                   ? id
                   : 0;
    }

    /// Registers like AddEvent; the handler stays until the returned connection is reset or
    /// goes. A refused registration gives a connection that is not connected.
    template <class T, class... M>
    [[nodiscard]] ScopedConnection Connect(UniEventDef evt, T* object, void (T::*method)(M...)) {
        auto [key, fn] = detail::Bind(object, method);
        return Connection(evt, InternalAddEvent<detail::EventArgT<M>...>(evt, key, std::move(fn)));
    }
    template <class... A, class F>
    [[nodiscard]] ScopedConnection Connect(UniEventDef evt, F&& fn) {
        std::size_t id = ++_nextCallableId;
        std::function<void(const detail::EventArgT<A>&...)> f(std::forward<F>(fn));
        return Connection(evt, InternalAddEvent<detail::EventArgT<A>...>(
                                   evt, detail::CallableKey(id), std::move(f)));
    }

    /// Removes the last registration equal to object->method; the key goes when none remain.
    template <class T, class... M>
    bool RemoveEvent(UniEventDef evt, T* object, void (T::*method)(M...)) {
        return InternalRemoveHandler(evt, detail::HandlerKey::Of(object, method));
    }
    bool RemoveEvent(UniEventDef evt, std::size_t callableId) {
        return InternalRemoveHandler(evt, detail::CallableKey(callableId));
    }

    /// Runs the handlers of `evt` when there are any. A call whose signature differs from the
    /// registered one is a programming error: EventSignatureError, no handler runs.
    template <class... P>
    void SendEvent(UniEventDef evt, const P&... params) {
        using List = detail::HandlerList<detail::EventArgT<P>...>;
        auto it = _actionDict.find(evt);
        if (it == _actionDict.end()) return;
        auto* list = dynamic_cast<List*>(it->second.get());
        if (!list) {
            throw EventSignatureError("Event [" + UniEventDefName(evt) +
                                      "] expects handler of type [" + it->second->SignatureText() +
                                      "], sent as [" +
                                      detail::SignatureName<detail::EventArgT<P>...>() + "]");
        }
        auto handlers = list->Take();
        List::Run(handlers, detail::EventArgT<P>(params)...);
    }

    bool HasEvent(UniEventDef evt) const { return _actionDict.count(evt) != 0; }
    std::size_t HandlerCount(UniEventDef evt) const;
    /// Forgets every handler (tests).
    void Clear() { _actionDict.clear(); }

private:
    UniEventSystem() = default;

    /// The new registration, or null when refused.
    template <class... A>
    std::shared_ptr<detail::Registration> InternalAddEvent(UniEventDef evt, detail::HandlerKey key,
                                                           std::function<void(const A&...)> fn) {
        using List = detail::HandlerList<A...>;
        auto it = _actionDict.find(evt);
        if (it != _actionDict.end()) {
            auto* list = dynamic_cast<List*>(it->second.get());
            if (!list) {
                LogAddFailure(evt, detail::SignatureName<A...>(), it->second->SignatureText());
                return nullptr;
            }
            return list->Add(key, std::move(fn));
        }
        auto list = std::make_unique<List>();
        auto registration = list->Add(key, std::move(fn));
        _actionDict.emplace(evt, std::move(list));
        return registration;
    }
    bool InternalRemoveHandler(UniEventDef evt, const detail::HandlerKey& key);
    bool InternalRemoveRegistration(UniEventDef evt, const detail::Registration& registration);
    /// The instance lives for the run, so the connection may keep a pointer to it.
    ScopedConnection Connection(UniEventDef evt, std::shared_ptr<detail::Registration> r) {
        if (!r) return {};
        return ScopedConnection(r, [this, evt](const detail::Registration& registration) {
            InternalRemoveRegistration(evt, registration);
        });
    }
    static void LogAddFailure(UniEventDef evt, const std::string& given,
                              const std::string& expected);

    std::map<UniEventDef, std::unique_ptr<detail::HandlerListBase>> _actionDict;
    std::size_t _nextCallableId = 0;
};

}  // namespace velk
