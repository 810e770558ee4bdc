#pragma once
// A small text-keyed map that enumerates in insertion order (assigning an existing key keeps
// its place), as the avatar components' name spaces need.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace VelkSDK {

template <class V>
class OrderedDict {
public:
    using Entry = std::pair<std::string, V>;

    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    bool Contains(std::string_view key) const { return IndexOf(key) >= 0; }
    /// Position of the key in insertion order, or -1.
    std::ptrdiff_t IndexOf(std::string_view key) const {
        auto it = _index.find(std::string(key));
        return it == _index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    const V* Find(std::string_view key) const {
        const auto i = IndexOf(key);
        return i < 0 ? nullptr : &_entries[static_cast<size_t>(i)].second;
    }
    V* Find(std::string_view key) {
        const auto i = IndexOf(key);
        return i < 0 ? nullptr : &_entries[static_cast<size_t>(i)].second;
    }
    /// Sets the value, appending the key when new; returns its position.
    size_t Set(std::string_view key, V value) {
        auto [it, added] = _index.try_emplace(std::string(key), _entries.size());
        if (added) {
            _entries.emplace_back(std::string(key), std::move(value));
        } else {
            _entries[it->second].second = std::move(value);
        }
        return it->second;
    }
    /// Appends only when the key is new; returns whether it was added.
    bool TryAdd(std::string_view key, V value) {
        if (Contains(key)) return false;
        Set(key, std::move(value));
        return true;
    }
    void Clear() {
        _entries.clear();
        _index.clear();
    }
    const std::vector<Entry>& Entries() const { return _entries; }
    Entry& At(size_t i) { return _entries[i]; }
    const Entry& At(size_t i) const { return _entries[i]; }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

private:
    std::vector<Entry> _entries;
    std::unordered_map<std::string, size_t> _index;
};

}  // namespace VelkSDK
