#pragma once
// The local services on loopback for a test, as velk-host --service local starts them: the
// devserver (avatar service, task backend, object store, status socket) on a temporary folder of
// its own, TLS with its generated CA by default, a token it accepts, and a deployment settings
// file that points an engine at it (velk_host_config.settings_file, velk-host --settings). The
// test keeps the object, so it can set tasks and faults and read what arrived; the server stops
// and its folder goes with the object.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/devserver/Server.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/testing/TempDir.h"

namespace velk::testing {

/// The token the services accept unless a test names its own.
inline constexpr const char* kServiceToken = "local-services-token-0123456789";

class LocalServices {
public:
    /// Changes to the server's options before it starts (tokens, polls, faults, TLS...).
    using Tune = std::function<void(devserver::Options&)>;

    /// Starts the services: TLS on, request log off, `tokens` accepted (kServiceToken when
    /// empty), then `tune`. A server that does not start is a test failure; ok() says so.
    explicit LocalServices(std::vector<std::string> tokens = {}, const Tune& tune = {});
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    /// One set of services for the whole test process, started on first use and stopped after
    /// the last test (for tests that are not in a fixture of their own).
    static LocalServices& Shared();

    bool ok() const { return _server && _server->IsRunning(); }
    devserver::Server& server() { return *_server; }
    const devserver::Options& options() const { return _options; }
    /// The first accepted token.
    const std::string& token() const { return _options.tokens.front(); }
    std::string baseUrl() const { return _server->baseUrl(); }
    std::string caFile() const { return _server->caFile(); }
    /// The services' own folder (the server's data lies in its "devserver" folder).
    const std::filesystem::path& dir() const { return _dir.path(); }

    /// Where everything is and the object store's access keys.
    VelkSDK::DeploymentSettings Settings() const;
    /// Settings() written as a deployment settings file.
    const std::string& settingsFile() const { return _settingsFile; }
    /// Applies Settings() to the SDK (VelkRestAPI and the HTTP client's CA) and sets `token()`
    /// as the avatar and speech token.
    void Apply() const;
    /// An object-store client's configuration for these services.
    storage::ClientConfig StorageConfig() const;

    /// Forgets what arrived so far and every fault: a fresh start for the next test.
    void Clear();
    /// Requests whose target starts with `prefix`.
    size_t RequestsTo(const std::string& prefix) const;
    /// The task-backend reports of one kind ("saveForm", "uploadPtk", "upImage").
    std::vector<devserver::Report> ReportsOf(const std::string& kind) const;

private:
    TempDir _dir{"velk-services"};
    devserver::Options _options;
    std::unique_ptr<devserver::Server> _server;
    std::string _settingsFile;
};

}  // namespace velk::testing
