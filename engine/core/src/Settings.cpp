/*
 * Keeps settings as one JSON object behind a mutex and writes the whole object to disk after a set
 * or delete. Open chooses the file and loads it; before that, and after Reset, changes stay in
 * memory. Getters return the caller's fallback when a key is missing or holds an unsuitable JSON
 * type. The whole-file read and the replace-by-rename write used by the store are defined here
 * too.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "velk/core/Resources.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"

namespace velk {
namespace {
struct Store {
    std::mutex mutex;
    std::string path;
    Json values = Json::object();
};
Store& St() {
    static Store s;
    return s;
}
// The caller must hold `s.mutex`. When the write fails, the changed value still stays in memory.
bool SaveLocked(Store& s) {
    if (s.path.empty()) return true;  // in-memory until opened
    return WriteFileAtomic(s.path, json::Pretty(s.values, 1));
}
}  // namespace

// Writes a temporary file beside the target and renames it over, so a failed write leaves the old
// content in place. For "a.json" and process 42 the temporary name is "a.json.tmp.42", which keeps
// processes apart.
bool WriteFileAtomic(const std::string& path, std::string_view bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // `ok` stands last so that flush, sync and close run even after an earlier failure.
    ok = std::fflush(f) == 0 && ok;
    // The data must reach the disk before the rename makes it visible under the final name.
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return false;
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Accepts a size of exactly `maxBytes`; a larger file is refused before `out` is touched.
bool ReadFile(const std::string& path, std::string& out, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    in.read(out.data(), size);
    return static_cast<bool>(in) || in.eof();
}

void Settings::Open(const std::string& path) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.path = path;
    s.values = Json::object();
    std::string text;
    // A file that cannot be read, such as one not yet created, leaves the store empty without a
    // warning.
    if (ReadFile(path, text)) {
        auto parsed = json::Parse(text);
        if (parsed && parsed->is_object())
            s.values = std::move(*parsed);
        else
            log::Warning("settings store unreadable, starting empty: " + path);
    }
}

const std::string& Settings::Path() {
    return St().path;
}

bool Settings::HasKey(std::string_view key) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    return s.values.contains(key);
}

std::string Settings::GetString(std::string_view key, std::string_view fallback) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    if (it == s.values.end() || !it->is_string()) return std::string(fallback);
    return it->get<std::string>();
}

int Settings::GetInt(std::string_view key, int fallback) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    // Requires an integer in the JSON: a value stored by SetFloat gives the fallback, even 2.0.
    if (it == s.values.end() || !it->is_number_integer()) return fallback;
    return it->get<int>();
}

float Settings::GetFloat(std::string_view key, float fallback) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    // Integers count as numbers here, so 3 stored by SetInt reads back as 3.0.
    if (it == s.values.end() || !it->is_number()) return fallback;
    return it->get<float>();
}

bool Settings::SetString(std::string_view key, std::string_view value) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.values[std::string(key)] = std::string(value);
    return SaveLocked(s);
}
bool Settings::SetInt(std::string_view key, int value) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.values[std::string(key)] = value;
    return SaveLocked(s);
}
bool Settings::SetFloat(std::string_view key, float value) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.values[std::string(key)] = value;
    return SaveLocked(s);
}
bool Settings::DeleteKey(std::string_view key) {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.values.erase(std::string(key));
    return SaveLocked(s);
}
bool Settings::DeleteAll() {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.values = Json::object();
    return SaveLocked(s);
}
// Forgets the path and the values without saving, so the file on disk keeps its content.
void Settings::Reset() {
    auto& s = St();
    std::lock_guard lock(s.mutex);
    s.path.clear();
    s.values = Json::object();
}

}  // namespace velk
