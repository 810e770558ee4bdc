#pragma once
// A scoped connection undoes one registration on a delegate or an event bus: resetting or
// destroying it takes the handler off. The bus owns its registrations through shared pointers and
// the connection holds only a weak one, so a connection that outlives its bus (or a registration
// the bus already dropped) does nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace velk {

namespace detail {
/// What a connection shares with a registration: whether its handler may still run. Buses skip
/// a registration whose flag is down, also in an invocation that is already under way.
struct Registration {
    std::atomic<bool> connected{true};
};
}  // namespace detail

class ScopedConnection {
public:
    /// Takes a live registration off the bus that holds it (for buses that must drop it at once).
    using Unlink = std::function<void(const detail::Registration&)>;

    ScopedConnection() = default;
    explicit ScopedConnection(std::weak_ptr<detail::Registration> registration, Unlink unlink = {})
        : _registration(std::move(registration)), _unlink(std::move(unlink)) {}
    ScopedConnection(ScopedConnection&& o) noexcept
        : _registration(std::exchange(o._registration, {})),
          _unlink(std::exchange(o._unlink, {})) {}
    ScopedConnection& operator=(ScopedConnection&& o) noexcept {
        if (this != &o) {
            Reset();
            _registration = std::exchange(o._registration, {});
            _unlink = std::exchange(o._unlink, {});
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { Reset(); }

    /// Takes the handler off now: it does not run again, not even later in an invocation that is
    /// running. Does nothing when the registration or its bus is gone.
    void Reset() {
        std::shared_ptr<detail::Registration> registration = _registration.lock();
        _registration.reset();
        Unlink unlink = std::exchange(_unlink, {});
        if (registration && registration->connected.exchange(false) && unlink)
            unlink(*registration);
    }

    /// True while the handler is registered through this connection: false once reset, and once
    /// the bus dropped the registration (removed by hand, cleared, or the bus itself gone).
    bool connected() const {
        std::shared_ptr<detail::Registration> registration = _registration.lock();
        return registration && registration->connected.load();
    }
    explicit operator bool() const { return connected(); }

private:
    std::weak_ptr<detail::Registration> _registration;
    Unlink _unlink;
};

}  // namespace velk
