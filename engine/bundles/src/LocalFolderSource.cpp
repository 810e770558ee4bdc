/*
 * Serves a bundle catalogue and bundle contents from one folder on disk. Both fetches work out the
 * path first and post the reading to the dispatcher, so success or failure reaches the caller
 * through `done` in the posted task. Bundle bytes pass a bounded read and then the size and hash
 * checks before they are handed over.
 */
#include <filesystem>
#include <system_error>

#include "velk/bundles/BundleSource.h"
#include "velk/core/Resources.h"
#include "velk/frame/Dispatcher.h"

namespace velk::bundles {

// The size is compared before the hash, so a truncated bundle is reported as such without hashing
// it. The hash is compared as text, so the record must use the same letter case as Sha256Hex.
Result<Bytes> VerifyBundle(const BundleRecord& record, Bytes bytes) {
    if (bytes.size() != record.size)
        return MakeError(BundleErrorCode::SizeMismatch,
                         "bundle " + record.name + " has " + std::to_string(bytes.size()) +
                             " bytes, expected " + std::to_string(record.size));
    if (Sha256Hex(bytes.data(), bytes.size()) != record.sha256)
        return MakeError(BundleErrorCode::HashMismatch,
                         "bundle " + record.name + " does not match its hash");
    return bytes;
}

namespace {

// Reads a file of at most `maxBytes`; a larger file is reported as TooLarge without reading it.
Result<std::string> ReadBounded(const std::string& path, uint64_t maxBytes,
                                BundleErrorCode tooLarge) {
    std::error_code ec;
    // The error_code overload turns a missing file into an IoError result instead of an exception.
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return MakeError(BundleErrorCode::IoError, "cannot read " + path);
    if (size > maxBytes) return MakeError(tooLarge, path + " is larger than expected");
    std::string text;
    // The bound goes to the read too, because the file can change after its size was queried.
    if (!ReadFile(path, text, static_cast<size_t>(maxBytes)))
        return MakeError(BundleErrorCode::IoError, "cannot read " + path);
    return text;
}

}  // namespace

LocalFolderSource::LocalFolderSource(std::string folder, std::string catalogueFile,
                                     CatalogueLimits limits)
    : _folder(std::move(folder)), _catalogueFile(std::move(catalogueFile)), _limits(limits) {}

void LocalFolderSource::FetchCatalogue(std::function<void(Result<std::string>)> done) {
    std::string path = (std::filesystem::path(_folder) / _catalogueFile).string();
    uint64_t max = _limits.maxTextBytes;
    // Captures copies and not `this`, so the task does not depend on the source still existing.
    Dispatcher::Post([path, max, done = std::move(done)] {
        done(ReadBounded(path, max, BundleErrorCode::TooLarge));
    });
}

void LocalFolderSource::FetchBundle(const BundleRecord& record,
                                    std::function<void(Result<Bytes>)> done) {
    std::string path = (std::filesystem::path(_folder) / record.file).string();
    // `record` is copied because the caller's reference may be gone when the task runs.
    Dispatcher::Post([path, record, done = std::move(done)] {
        // The recorded size is the read limit: for a record of 100 bytes, a file of 101 stops
        // here, while one of 99 is read and then refused by VerifyBundle.
        auto text = ReadBounded(path, record.size, BundleErrorCode::SizeMismatch);
        if (!text) {
            done(text.error());
            return;
        }
        const std::string& t = text.value();
        done(VerifyBundle(record, Bytes(t.begin(), t.end())));
    });
}

}  // namespace velk::bundles
