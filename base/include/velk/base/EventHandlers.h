#pragma once
// Typed handler lists shared by the event systems. A list holds handlers of one signature
// (the decayed argument types; text arguments of any form count as std::string). Handlers are
// (object, method) pairs that compare equal to a new registration of the same pair, or plain
// callables identified by an id.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velk/events/Delegate.h"

namespace velk {

/// Printable name of an argument type in handler signatures; specialise for your own types.
template <class T>
struct EventTypeName {
    static std::string Get();
};

namespace detail {

std::string DemangledName(const std::type_info& type);

template <class T>
struct EventArg {
    using type = std::decay_t<T>;
};
template <>
struct EventArg<const char*> {
    using type = std::string;
};
template <>
struct EventArg<char*> {
    using type = std::string;
};
template <>
struct EventArg<std::string_view> {
    using type = std::string;
};
template <std::size_t N>
struct EventArg<char[N]> {
    using type = std::string;
};
template <std::size_t N>
struct EventArg<const char[N]> {
    using type = std::string;
};
template <class T>
using EventArgT = typename EventArg<std::remove_cvref_t<T>>::type;

template <class... A>
struct SignatureTag {};

/// "Action" for no arguments, otherwise "Action<string, float>".
template <class... A>
std::string SignatureName() {
    std::string name = "Action";
    if constexpr (sizeof...(A) > 0) {
        std::vector<std::string> parts{EventTypeName<A>::Get()...};
        name += "<";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) name += ", ";
            name += parts[i];
        }
        name += ">";
    }
    return name;
}

class HandlerListBase {
public:
    virtual ~HandlerListBase() = default;
    virtual std::type_index Signature() const = 0;
    virtual std::string SignatureText() const = 0;
    virtual std::size_t Count() const = 0;
    virtual bool RemoveLast(const HandlerKey& key) = 0;
    /// Removes the registration itself (a connection being reset).
    virtual bool RemoveRegistration(const Registration& registration) = 0;
};

/// Handlers of the signature void(const A&...), A already normalised.
template <class... A>
class HandlerList final : public HandlerListBase {
public:
    using Fn = std::function<void(const A&...)>;
    struct Entry : Registration {
        Entry(const HandlerKey& k, Fn f) : key(k), fn(std::move(f)) {}
        HandlerKey key;
        Fn fn;
    };
    using Snapshot = std::vector<std::shared_ptr<Entry>>;

    std::type_index Signature() const override { return typeid(SignatureTag<A...>); }
    std::string SignatureText() const override { return SignatureName<A...>(); }
    std::size_t Count() const override { return _entries.size(); }

    std::shared_ptr<Entry> Add(HandlerKey key, Fn fn) {
        auto entry = std::make_shared<Entry>(key, std::move(fn));
        _entries.push_back(entry);
        return entry;
    }
    bool RemoveLast(const HandlerKey& key) override {
        for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
            if ((*it)->key == key) {
                _entries.erase(std::next(it).base());
                return true;
            }
        }
        return false;
    }
    bool RemoveRegistration(const Registration& registration) override {
        auto it = std::find_if(_entries.begin(), _entries.end(),
                               [&](const auto& e) { return e.get() == &registration; });
        if (it == _entries.end()) return false;
        _entries.erase(it);
        return true;
    }
    /// The handlers as they are now; later changes leave it alone, except that a handler whose
    /// connection is reset does not run from it.
    Snapshot Take() const { return _entries; }

    static void Run(const Snapshot& handlers, const A&... args) {
        for (const auto& e : handlers)
            if (e->connected) e->fn(args...);
    }

private:
    Snapshot _entries;
};

template <class... A>
std::type_index SignatureOf() {
    return typeid(SignatureTag<A...>);
}

/// Key and callable of object->method, adapted to the normalised signature.
template <class T, class... M>
std::pair<HandlerKey, std::function<void(const EventArgT<M>&...)>> Bind(T* object,
                                                                        void (T::*method)(M...)) {
    return {HandlerKey::Of(object, method),
            [object, method](const EventArgT<M>&... a) { (object->*method)(a...); }};
}

inline HandlerKey CallableKey(std::size_t id) {
    HandlerKey key;
    key.callableId = id;
    return key;
}

}  // namespace detail

template <class T>
std::string EventTypeName<T>::Get() {
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, long>)
        return "long";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else
        return detail::DemangledName(typeid(T));
}

}  // namespace velk
