#pragma once
// A small SQLite wrapper: one connection, statements with bound values, rows as text.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace velk::devserver {

class Store {
public:
    using Bind = std::variant<std::monostate, int64_t, std::string>;
    using Row = std::vector<std::optional<std::string>>;

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Open(const std::string& path, std::string* error);
    void Close();
    /// Runs one statement; rows (if any) are appended to `rows`. Thread-safe.
    bool Exec(const std::string& sql, const std::vector<Bind>& binds = {},
              std::vector<Row>* rows = nullptr, std::string* error = nullptr);
    /// Runs `sql` and answers the first column of the first row.
    std::optional<std::string> Scalar(const std::string& sql, const std::vector<Bind>& binds = {});
    int64_t LastInsertId();
    /// Held by callers that need several statements to act as one step.
    std::recursive_mutex& Mutex() { return _mutex; }

private:
    sqlite3* _db = nullptr;
    std::recursive_mutex _mutex;
};

}  // namespace velk::devserver
