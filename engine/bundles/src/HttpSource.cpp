/*
 * Fetches the catalogue and bundles over HTTP and keeps copies in a cache folder. The catalogue is
 * asked from the server first, with the cached copy as fallback; a bundle is looked up in the
 * cache first and downloaded only when no copy passes VerifyBundle. Downloads go to an ".incoming"
 * file, are checked, and are then renamed into place. Callbacks capture copies of what they need
 * rather than the source object, so they do not depend on its lifetime.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "velk/bundles/BundleSource.h"
#include "velk/core/Resources.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/Task.h"
#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"

namespace velk::bundles {
namespace {

namespace fs = std::filesystem;

// Reads a cached file of exactly `expected` bytes at most; anything else is "no copy".
bool ReadCached(const std::string& path, uint64_t maxBytes, std::string& out) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes) return false;
    return ReadFile(path, out, static_cast<size_t>(maxBytes));
}

// Reads a file of at most `maxBytes` straight into bytes.
bool ReadBytes(const std::string& path, uint64_t maxBytes, Bytes& out) {
    // The error_code overload makes a missing file an ordinary false instead of an exception. On a
    // false return `out` may already have been resized, so its content must not be used.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.resize(static_cast<size_t>(size));
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

// A failed write only logs, since the caller already has the bytes in memory. The error from
// creating the folder is ignored because the write that follows would fail and report it.
void StoreCached(const std::string& dir, const std::string& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!WriteFileAtomic(path, bytes)) log::Warning("content cache: cannot write " + path);
}

// Removes cached bundle files the catalogue no longer names (older versions), so the cache
// does not grow with every content update. Only "*.velk" files directly in the folder.
void PruneCache(const std::string& dir, const Catalogue& catalogue) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A running download is left alone: "tables_3.velk.incoming" has the extension
        // ".incoming". The cached catalogue is passed over the same way.
        if (!it->is_regular_file(ec) || p.extension() != ".velk") continue;
        const std::string name = p.filename().string();
        bool named = false;
        for (const auto& b : catalogue.bundles()) named = named || b.file == name;
        if (!named) {
            // Has its own error code so that a file that cannot be deleted does not end the loop,
            // which stops when `ec` is set.
            std::error_code rm;
            fs::remove(p, rm);
        }
    }
}

BundleError ExchangeError(const net::HttpRequest& r, const std::string& what) {
    if (r.isNetworkError())
        return MakeError(BundleErrorCode::NetworkError, what + ": " + r.error());
    return MakeError(BundleErrorCode::HttpError,
                     what + ": HTTP " + std::to_string(r.responseCode()));
}

}  // namespace

HttpSource::HttpSource(HttpSourceOptions options) : _options(std::move(options)) {
    _cacheDir = _options.cacheDirectory.empty() ? AppPaths::InData("bundle_cache")
                                                : _options.cacheDirectory;
    while (_options.baseUrl.size() > 1 && _options.baseUrl.back() == '/')
        _options.baseUrl.pop_back();
    // The name becomes both a URL segment and a path in the cache folder, so one that fails the
    // check is replaced by the default.
    if (!IsSafeFileName(_options.catalogueFile)) _options.catalogueFile = "catalog.json";
}

HttpSource::~HttpSource() = default;

std::string HttpSource::Describe() const {
    return "server " + _options.baseUrl;
}

std::string HttpSource::Url(const std::string& file) const {
    return _options.baseUrl + "/" + file;
}

std::string HttpSource::CachePath(const BundleRecord& record) const {
    return (fs::path(_cacheDir) / record.file).string();
}

// Compares the length only and hashes nothing, which keeps it cheap. A copy of the right length
// with wrong content therefore counts as 0 here, although FetchBundle will download it again.
uint64_t HttpSource::MissingBytes(const BundleRecord& record) const {
    std::error_code ec;
    auto size = fs::file_size(CachePath(record), ec);
    return (!ec && size == record.size) ? 0 : record.size;
}

void HttpSource::FetchCatalogue(std::function<void(Result<std::string>)> done) {
    const std::string cachePath = (fs::path(_cacheDir) / _options.catalogueFile).string();
    const std::string dir = _cacheDir;
    const CatalogueLimits limits = _options.limits;
    auto req = net::HttpRequest::Get(Url(_options.catalogueFile));
    req->SetTimeout(_options.timeoutSeconds);
    req->SetMaxResponseBytes(limits.maxTextBytes);
    req->onDone = [done, cachePath, dir, limits](net::HttpRequest& r) {
        if (!r.isNetworkError() && r.responseCode() == 200) {
            // Only a catalogue that parses replaces the cached copy.
            if (auto parsed = Catalogue::Parse(r.text(), limits)) {
                StoreCached(dir, cachePath, r.text());
                PruneCache(dir, parsed.value());
            }
            // A reply that does not parse is handed on as well, leaving the cached copy and the
            // bundle files untouched; the caller meets the parse error itself.
            done(r.text());
            return;
        }
        BundleError error = ExchangeError(r, "catalogue");
        std::string cached;
        // Reached for network errors and for any status other than 200. The cached text is parsed
        // again under the current limits before it is used, and the original error is reported if
        // that fails.
        if (ReadCached(cachePath, limits.maxTextBytes, cached) &&
            Catalogue::Parse(cached, limits)) {
            log::Warning("content catalogue: " + error.message + "; using the cached copy");
            done(std::move(cached));
            return;
        }
        done(error);
    };
    ++_requestsSent;
    req->Send();
}

namespace {

// One exchange of a bundle download (see FetchBundle).
void StartBundleExchange(std::string url, BundleRecord record, std::string path, int timeoutSeconds,
                         int attempt, std::chrono::steady_clock::time_point start, double backedOff,
                         std::function<void(Result<Bytes>)> done) {
    const std::string incoming = path + ".incoming";
    auto req = net::HttpRequest::Get(url);
    if (attempt > 1 && timeoutSeconds > 0) {
        // Requests hold the virtual clock: the time they took is wall time.
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() +
            backedOff;
        req->SetTimeout(std::max(1, static_cast<int>(timeoutSeconds - spent)));
    } else {
        req->SetTimeout(timeoutSeconds);
    }
    req->SetMaxResponseBytes(static_cast<size_t>(record.size));
    req->SetDownloadFile(incoming);
    req->onDone = [done, record, path, incoming, url, timeoutSeconds, attempt, start,
                   backedOff](net::HttpRequest& r) {
        std::error_code rm;
        if (r.isNetworkError() || r.responseCode() != 200) {
            fs::remove(incoming, rm);
            // Only these three kinds lead to another exchange; other failures go straight to the
            // caller.
            const net::NetError::Kind kind = r.netError().kind;
            const bool broke = kind == net::NetError::Kind::ConnectionLost ||
                               kind == net::NetError::Kind::Connect ||
                               kind == net::NetError::Kind::BadReply;
            // Doubles per attempt: 0.5 s after the first, 1 s after the second. The third attempt
            // is the last, so its value is not used.
            const double wait = 0.5 * static_cast<double>(1 << (attempt - 1));
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() +
                backedOff + wait;
            // More than one second must remain after the wait. With a 30 s limit, 28.6 s spent and
            // a 0.5 s wait, 30.1 is not below 30 and the error is reported now. A limit of 0 or
            // less removes this condition but not the cap on attempts.
            if (broke && attempt < 3 && (timeoutSeconds <= 0 || spent + 1 < timeoutSeconds)) {
                log::Warning("bundle " + record.name + ": " + r.error() + "; trying again in " +
                             std::to_string(wait).substr(0, 3) + " s");
                Invoke(nullptr, static_cast<float>(wait),
                       [url, record, path, timeoutSeconds, attempt, start, backedOff, wait, done] {
                           // Passes the original `start` on and adds the wait to backedOff, so the
                           // budget keeps counting from the first exchange.
                           StartBundleExchange(url, record, path, timeoutSeconds, attempt + 1,
                                               start, backedOff + wait, done);
                       });
                return;
            }
            done(ExchangeError(r, "bundle " + record.name));
            return;
        }
        Bytes bytes;
        if (!ReadBytes(incoming, record.size, bytes)) {
            fs::remove(incoming, rm);
            done(MakeError(BundleErrorCode::NetworkError,
                           "bundle " + record.name + ": the download could not be read"));
            return;
        }
        auto verified = VerifyBundle(record, std::move(bytes));
        if (verified) {
            // Renaming comes only after the check, so an unverified download never gets the cache
            // name. If the rename fails, the caller still receives the verified bytes and only the
            // cached copy is lost.
            fs::rename(incoming, path, rm);
            if (rm) log::Warning("content cache: cannot write " + path);
        }
        // After a successful rename there is nothing left to remove; otherwise this clears the
        // rejected or unmoved file.
        fs::remove(incoming, rm);
        done(std::move(verified));
    };
    req->Send();
}

}  // namespace

void HttpSource::FetchBundle(const BundleRecord& record, std::function<void(Result<Bytes>)> done) {
    const std::string path = CachePath(record);
    std::string cached;
    // Refuses a copy longer than the record; a shorter one is read and then rejected by
    // VerifyBundle.
    if (ReadCached(path, record.size, cached)) {
        auto verified = VerifyBundle(record, Bytes(cached.begin(), cached.end()));
        if (verified) {
            // Posted rather than called directly, because a source must not deliver inside the
            // call that asked. The lambda is mutable so the bytes can be moved out instead of
            // copied.
            Dispatcher::Post(
                [done, bytes = std::move(verified.value())]() mutable { done(std::move(bytes)); });
            return;
        }
        log::Warning("content cache: " + record.file + " is damaged; fetching it again");
    }
    std::error_code ec;
    if (fs::exists(path, ec)) fs::remove(path, ec);

    // The bundle streams to a file beside its cache copy as it arrives (it is never held in
    // memory twice); the copy takes its place once it passed the check. A connection that
    // broke (the service still has the bundle) is tried again from the start after a back-off,
    // up to three exchanges within the time-out.
    fs::create_directories(_cacheDir, ec);
    // Counts once per download: further attempts run in StartBundleExchange, which does not touch
    // this counter. Cache hits have returned by now.
    ++_requestsSent;
    StartBundleExchange(Url(record.file), record, path, _options.timeoutSeconds, 1,
                        std::chrono::steady_clock::now(), 0.0, std::move(done));
}

}  // namespace velk::bundles
