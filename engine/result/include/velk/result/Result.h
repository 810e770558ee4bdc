#pragma once
// Outcome of an operation that can fail for reasons outside the program: a value, or an error.
// `Error` is a module's error struct with a `code` (an enumeration whose zero value means no
// error) and a `message`; each module names its own, e.g.
//   template <class T> using Result = velk::BasicResult<T, MediaError>;
// Nothing throws: callers test ok() and read value() or error().
#include <cassert>
#include <optional>
#include <utility>

namespace velk {

template <class T, class Error>
class BasicResult {
public:
    using Code = decltype(Error{}.code);

    BasicResult(T value) : _value(std::move(value)) {}     // NOLINT: implicit by design
    BasicResult(Error error) : _error(std::move(error)) {  // NOLINT
        assert(_error.code != Code{});
    }
    bool ok() const { return _value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() {
        assert(ok());
        return *_value;
    }
    const T& value() const {
        assert(ok());
        return *_value;
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return _error; }
    Code code() const { return _error.code; }

private:
    std::optional<T> _value;
    Error _error;
};

}  // namespace velk
