/*
 * Keeps one SQLite connection behind a mutex and runs single statements on it. Open creates the
 * database file when needed; after that queries go through Exec, with Scalar as a shortcut for a
 * single value. The mutex is recursive because Open calls Close and Exec while holding it, and
 * callers may hold it through Mutex() around several calls.
 */
#include "Store.h"

#include <sqlite3.h>

namespace velk::devserver {

Store::~Store() {
    Close();
}

bool Store::Open(const std::string& path, std::string* error) {
    std::lock_guard lock(_mutex);
    Close();
    if (sqlite3_open_v2(path.c_str(), &_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which carries the message, so the message is
        // read before Close releases it.
        if (error)
            *error =
                std::string("cannot open database: ") + (_db ? sqlite3_errmsg(_db) : path.c_str());
        Close();
        return false;
    }
    sqlite3_busy_timeout(_db, 5000);
    return Exec("PRAGMA journal_mode=WAL", {}, nullptr, error);
}

void Store::Close() {
    std::lock_guard lock(_mutex);
    if (_db) sqlite3_close_v2(_db);
    _db = nullptr;
}

bool Store::Exec(const std::string& sql, const std::vector<Bind>& binds, std::vector<Row>* rows,
                 std::string* error) {
    std::lock_guard lock(_mutex);
    if (!_db) {
        if (error) *error = "database closed";
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(_db);
        return false;
    }
    for (size_t i = 0; i < binds.size(); ++i) {
        // SQLite numbers parameters from 1, so binds[0] fills the first placeholder.
        int index = static_cast<int>(i + 1);
        if (auto* number = std::get_if<int64_t>(&binds[i])) {
            sqlite3_bind_int64(statement, index, *number);
        } else if (auto* text = std::get_if<std::string>(&binds[i])) {
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, index);
        }
    }
    bool ok = true;
    while (true) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            if (rows) {
                Row row;
                int columns = sqlite3_column_count(statement);
                for (int c = 0; c < columns; ++c) {
                    if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                        row.emplace_back(std::nullopt);
                    } else {
                        // The text is fetched before its size because this call may convert the
                        // value, and the size must count the converted bytes.
                        auto* data =
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                        int size = sqlite3_column_bytes(statement, c);
                        row.emplace_back(std::string(data ? data : "", static_cast<size_t>(size)));
                    }
                }
                rows->push_back(std::move(row));
            }
            continue;
        }
        // Rows read before a failure stay in `rows`, so check the result before using them.
        if (rc != SQLITE_DONE) {
            if (error) *error = sqlite3_errmsg(_db);
            ok = false;
        }
        break;
    }
    sqlite3_finalize(statement);
    return ok;
}

// A failed statement, an empty result and a NULL value all give nullopt.
std::optional<std::string> Store::Scalar(const std::string& sql, const std::vector<Bind>& binds) {
    std::vector<Row> rows;
    if (!Exec(sql, binds, &rows) || rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

// The id belongs to the connection, not to a thread: hold Mutex() across the insert and this call,
// or another thread's insert may come between.
int64_t Store::LastInsertId() {
    std::lock_guard lock(_mutex);
    return _db ? sqlite3_last_insert_rowid(_db) : 0;
}

}  // namespace velk::devserver
