/*
 * Runs a devserver for a test and passes its addresses and keys on in three forms: a JSON settings
 * file, values applied to the SDK, and an object-store client configuration. The constructor
 * settles the options before it builds the server from them. Settings() then combines the server's
 * URL and CA file with the keys in those options, and both the file and Apply() draw on it. The
 * query methods filter what the server has recorded, and Clear() empties that record between
 * tests.
 */
#include "velk/testing/LocalServices.h"

#include <fstream>

#include "velk/json/Json.h"

namespace velk::testing {

LocalServices::LocalServices(std::vector<std::string> tokens, const Tune& tune) {
    _options.tls = true;
    _options.dataDir = (dir() / "devserver").string();
    // An empty list becomes one default entry because token() reads the front of this vector.
    _options.tokens = tokens.empty() ? std::vector<std::string>{kServiceToken} : std::move(tokens);
    _options.logRequests = false;
    // Runs after the defaults so that it can override any of them, and before the server is built
    // from the options. It must leave at least one token in place.
    if (tune) tune(_options);
    _server = std::make_unique<devserver::Server>(_options);
    std::string error;
    if (!_server->Start(&error)) {
        ADD_FAILURE() << "the local services do not start: " << error;
        return;
    }
    // Reached only after a successful start; otherwise settingsFile() stays empty.
    const VelkSDK::DeploymentSettings s = Settings();
    const Json settings = {{"avatarServiceHost", s.avatarServiceHost},
                           {"jobServerHost", s.jobServerHost},
                           {"taskBackendBase", s.taskBackendBase},
                           {"statusChannelPrefix", s.statusChannelPrefix},
                           {"statusChannelPath", s.statusChannelPath},
                           {"caFile", s.caFile},
                           {"storageEndpoint", s.storageEndpoint},
                           {"storageRegion", s.storageRegion},
                           {"storageBucket", s.storageBucket},
                           {"storagePublicUrlPrefix", s.storagePublicUrlPrefix},
                           {"storageAccessKeyId", s.storageAccessKeyId},
                           {"storageAccessKeySecret", s.storageAccessKeySecret}};
    _settingsFile = (dir() / "settings.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test passes its path on.
    std::ofstream(_settingsFile) << json::Compact(settings);
}

LocalServices::~LocalServices() {
    // Stopped before the folder goes: the server's threads still write into it.
    _server.reset();
}

LocalServices& LocalServices::Shared() {
    static LocalServices* shared = nullptr;
    if (!shared) {
        shared = new LocalServices();
        // Stops the server once every test has run, so no service thread outlives the tests.
        struct Stop : ::testing::Environment {
            LocalServices** services;
            explicit Stop(LocalServices** s) : services(s) {}
            void TearDown() override {
                // Nulling the shared pointer after the delete lets a later Shared() start a new
                // server, and makes a second Stop on the same pointer harmless.
                delete *services;
                *services = nullptr;
            }
        };
        ::testing::AddGlobalTestEnvironment(new Stop(&shared));
    }
    return *shared;
}

VelkSDK::DeploymentSettings LocalServices::Settings() const {
    auto s = VelkSDK::DeploymentSettings::ForOrigin(_server->baseUrl(), _server->caFile());
    s.storageAccessKeyId = _options.ossAccessKeyId;
    s.storageAccessKeySecret = _options.ossAccessKeySecret;
    return s;
}

void LocalServices::Apply() const {
    Settings().Apply();
    // Static members: the tokens stay set for the whole process, even after this object is gone.
    VelkSDK::VelkRestAPI::avatarToken = token();
    VelkSDK::VelkRestAPI::ttsToken = token();
}

storage::ClientConfig LocalServices::StorageConfig() const {
    storage::ClientConfig c;
    c.endpoint = _server->baseUrl();
    c.credentials = {_options.ossAccessKeyId, _options.ossAccessKeySecret};
    c.region = _options.ossRegion;
    c.caFile = _server->caFile();
    return c;
}

void LocalServices::Clear() {
    _server->ClearRecords();
    _server->ClearFaults();
}

size_t LocalServices::RequestsTo(const std::string& prefix) const {
    size_t n = 0;
    // Matches at position 0 only: "/a" counts "/a/b" but not "/x/a". An empty prefix counts every
    // request.
    for (const auto& r : _server->Requests())
        if (r.target.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::vector<devserver::Report> LocalServices::ReportsOf(const std::string& kind) const {
    std::vector<devserver::Report> out;
    for (auto& r : _server->Reports())
        if (r.kind == kind) out.push_back(r);
    return out;
}

}  // namespace velk::testing
