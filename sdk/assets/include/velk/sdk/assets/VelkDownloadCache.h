#pragma once
// A process-wide in-memory cache of downloaded bytes by path, and of streams (for text assets
// read piecewise). Every operation takes the cache's lock, so it may be used from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace VelkSDK {

class VelkDownloadCache {
public:
    static VelkDownloadCache& Instance();

    void AddToFileCache(const std::string& path, std::string bytes);
    std::optional<std::string> GetFileCache(const std::string& path) const;
    void AddToCache(const std::string& path, std::shared_ptr<std::stringstream> stream);
    std::shared_ptr<std::stringstream> GetCache(const std::string& path) const;
    /// Empties the byte map; the stream map is kept.
    void ClearCache();

private:
    VelkDownloadCache() = default;
    mutable std::recursive_mutex _cachelock;
    std::map<std::string, std::shared_ptr<std::stringstream>> _objFileCache;
    std::map<std::string, std::string> _fileCache;
};

}  // namespace VelkSDK
