#pragma once
// Connections kept and undone together: the subscriptions of one owner. Connections may carry a
// tag (any address naming a group, usually the publisher) so that an owner moving to another
// publisher can undo one group. A copy starts empty: a copied owner makes its own subscriptions.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "velk/events/ScopedConnection.h"

namespace velk {

class ConnectionList {
public:
    ConnectionList() = default;
    ConnectionList(const ConnectionList&) {}
    ConnectionList& operator=(const ConnectionList&) = delete;
    ConnectionList(ConnectionList&&) noexcept = default;
    ConnectionList& operator=(ConnectionList&& o) noexcept {
        if (this != &o) {
            Clear();
            _items = std::move(o._items);
            o._items.clear();
        }
        return *this;
    }
    ~ConnectionList() { Clear(); }

    /// Keeps `connection` until Clear; drops the kept ones whose registration is already gone.
    void Add(ScopedConnection connection, const void* tag = nullptr) {
        std::erase_if(_items, [](const Item& i) { return !i.connection.connected(); });
        if (connection.connected()) _items.push_back(Item{std::move(connection), tag});
    }
    ConnectionList& operator+=(ScopedConnection connection) {
        Add(std::move(connection));
        return *this;
    }

    /// Undoes every kept connection.
    void Clear() {
        std::vector<Item> items = std::move(_items);
        _items.clear();
        for (Item& i : items) i.connection.Reset();
    }
    /// Undoes the connections added with `tag` (none for a null tag).
    void Clear(const void* tag) {
        if (!tag) return;
        std::vector<Item> undone;
        for (auto it = _items.begin(); it != _items.end();) {
            if (it->tag == tag) {
                undone.push_back(std::move(*it));
                it = _items.erase(it);
            } else {
                ++it;
            }
        }
        for (Item& i : undone) i.connection.Reset();
    }

    /// Kept connections whose handler is still registered.
    std::size_t Count() const {
        return static_cast<std::size_t>(std::count_if(
            _items.begin(), _items.end(), [](const Item& i) { return i.connection.connected(); }));
    }
    bool Empty() const { return Count() == 0; }

private:
    struct Item {
        ScopedConnection connection;
        const void* tag = nullptr;
    };
    std::vector<Item> _items;
};

}  // namespace velk
