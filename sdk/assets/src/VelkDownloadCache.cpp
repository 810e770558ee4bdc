/*
 * Keeps downloaded data in memory for the whole process, in two maps keyed by path: one of file
 * bytes, one of shared string streams. Each access to a map holds _cachelock.
 */
#include "velk/sdk/assets/VelkDownloadCache.h"

namespace VelkSDK {

// The static local is built on first use, and the language makes that thread-safe.
VelkDownloadCache& VelkDownloadCache::Instance() {
    static VelkDownloadCache instance;
    return instance;
}

void VelkDownloadCache::AddToFileCache(const std::string& path, std::string bytes) {
    std::lock_guard<std::recursive_mutex> lock(_cachelock);
    _fileCache[path] = std::move(bytes);
}

// Returns a copy, so the caller may move from it while the entry stays.
std::optional<std::string> VelkDownloadCache::GetFileCache(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(_cachelock);
    auto it = _fileCache.find(path);
    if (it == _fileCache.end()) return std::nullopt;
    return it->second;
}

void VelkDownloadCache::AddToCache(const std::string& path,
                                   std::shared_ptr<std::stringstream> stream) {
    std::lock_guard<std::recursive_mutex> lock(_cachelock);
    _objFileCache[path] = std::move(stream);
}

// Hands out the stored stream itself, so its holders share one read position.
std::shared_ptr<std::stringstream> VelkDownloadCache::GetCache(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(_cachelock);
    auto it = _objFileCache.find(path);
    return it == _objFileCache.end() ? nullptr : it->second;
}

void VelkDownloadCache::ClearCache() {
    std::lock_guard<std::recursive_mutex> lock(_cachelock);
    _fileCache.clear();
}

}  // namespace VelkSDK
