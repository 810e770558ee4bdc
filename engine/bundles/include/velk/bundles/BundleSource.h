#pragma once
// Where the catalogue and the bundle files come from. A source delivers its results on the main
// thread in a later frame (never inside the call), exactly once per call. Bundle bytes are
// delivered only when their size and SHA-256 match the catalogue's record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/bundles/BundleResult.h"
#include "velk/bundles/Catalogue.h"

namespace velk::bundles {

using Bytes = std::vector<uint8_t>;

class BundleSource {
public:
    virtual ~BundleSource() = default;
    /// The catalogue's text.
    virtual void FetchCatalogue(std::function<void(Result<std::string>)> done) = 0;
    /// The bytes of one bundle, checked against `record`.
    virtual void FetchBundle(const BundleRecord& record,
                             std::function<void(Result<Bytes>)> done) = 0;
    /// Bytes that still have to be downloaded before `record` can be used (0 when local or cached).
    virtual uint64_t MissingBytes(const BundleRecord& record) const = 0;
    /// Short description for log lines.
    virtual std::string Describe() const = 0;
};

/// Checks size and hash of bundle bytes against the record.
Result<Bytes> VerifyBundle(const BundleRecord& record, Bytes bytes);

/// Catalogue and bundles from a local folder: `folder`/`catalogueFile` and `folder`/record.file.
class LocalFolderSource final : public BundleSource {
public:
    explicit LocalFolderSource(std::string folder, std::string catalogueFile = "catalog.json",
                               CatalogueLimits limits = {});
    void FetchCatalogue(std::function<void(Result<std::string>)> done) override;
    void FetchBundle(const BundleRecord& record, std::function<void(Result<Bytes>)> done) override;
    uint64_t MissingBytes(const BundleRecord&) const override { return 0; }
    std::string Describe() const override { return "folder " + _folder; }

private:
    std::string _folder;
    std::string _catalogueFile;
    CatalogueLimits _limits;
};

struct HttpSourceOptions {
    std::string baseUrl;         // "http://127.0.0.1:8080/bundles"
    std::string cacheDirectory;  // absolute; "" = app data directory + "/bundle_cache"
    std::string catalogueFile = "catalog.json";
    int timeoutSeconds = 30;  // per request
    CatalogueLimits limits;
};

/// Catalogue and bundles over HTTP(S) (the engine's HTTP client, pumped by the frame loop) with
/// an on-disk cache. A cached bundle is used when its size and hash still match; a corrupt or
/// stale copy is deleted and fetched again. The last good catalogue is kept in the cache and
/// used when the server cannot be reached. Each new catalogue removes cached bundle files it no
/// longer names.
class HttpSource final : public BundleSource {
public:
    explicit HttpSource(HttpSourceOptions options);
    ~HttpSource() override;
    void FetchCatalogue(std::function<void(Result<std::string>)> done) override;
    void FetchBundle(const BundleRecord& record, std::function<void(Result<Bytes>)> done) override;
    uint64_t MissingBytes(const BundleRecord& record) const override;
    std::string Describe() const override;

    const std::string& cacheDirectory() const { return _cacheDir; }
    std::string CachePath(const BundleRecord& record) const;
    /// Requests sent so far (tests tell cache hits from downloads with it).
    int requestsSent() const { return _requestsSent; }

private:
    std::string Url(const std::string& file) const;
    HttpSourceOptions _options;
    std::string _cacheDir;
    int _requestsSent = 0;
};

}  // namespace velk::bundles
