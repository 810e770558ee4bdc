#pragma once
// A ring of the most recent records: adding one costs the same however many came before (the
// oldest is overwritten in place once the ring is full), and the memory it holds is bounded by
// its capacity. Not synchronised: the owner locks.
#include <cstddef>
#include <utility>
#include <vector>

namespace velk::devserver {

template <class T>
class RecordRing {
public:
    explicit RecordRing(size_t capacity) : _capacity(capacity ? capacity : 1) {}

    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }
    bool empty() const { return _size == 0; }
    /// How many records were ever added (the sequence number of the next one).
    size_t added() const { return _added; }

    /// Adds `value` as the newest record; when full, it takes the place of the oldest.
    void Push(T value) {
        ++_added;
        if (_slots.size() < _capacity) {
            _slots.push_back(std::move(value));
            ++_size;
            return;
        }
        if (_size == _capacity) {
            _slots[_first] = std::move(value);
            _first = (_first + 1) % _capacity;
            return;
        }
        _slots[(_first + _size) % _capacity] = std::move(value);
        ++_size;
    }

    /// The i-th record, 0 being the oldest.
    T& operator[](size_t i) { return _slots[(_first + i) % _capacity]; }
    const T& operator[](size_t i) const { return _slots[(_first + i) % _capacity]; }

    /// Drops the oldest record (releasing what it holds).
    void PopFront() {
        if (_size == 0) return;
        _slots[_first] = T{};
        _first = (_first + 1) % _capacity;
        --_size;
    }

    /// Copies of the records, oldest first.
    std::vector<T> Items() const {
        std::vector<T> out;
        out.reserve(_size);
        for (size_t i = 0; i < _size; ++i) out.push_back((*this)[i]);
        return out;
    }

    void Clear() {
        std::vector<T>().swap(_slots);
        _first = _size = 0;
    }

private:
    size_t _capacity;
    std::vector<T> _slots;
    size_t _first = 0;  // slot of the oldest record
    size_t _size = 0;
    size_t _added = 0;
};

}  // namespace velk::devserver
