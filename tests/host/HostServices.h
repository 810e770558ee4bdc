#pragma once
// The local services on loopback for the host tests, as velk-host --service local starts them,
// and a deployment settings file that points an engine at them (velk_host_config.settings_file
// or velk-host --settings). The test keeps the server, so it can set tasks and faults and read
// what arrived. One server per test process, stopped after the last test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "velk/devserver/Server.h"
#include "velk/json/Json.h"
#include "velk/sdk/service/VelkRestAPI.h"

namespace velk::host_test {

inline constexpr const char* kToken = "host-api-token-0123456789";

struct LocalServices {
    std::unique_ptr<velk::devserver::Server> server;
    std::string settingsFile;

    static LocalServices& Get() {
        if (!started) started = new LocalServices();
        return *started;
    }
    // Stops the server once every test has run, so no service thread outlives the tests.
    struct Stop : ::testing::Environment {
        void TearDown() override {
            if (started && started->server) started->server->Stop();
        }
    };
    static inline LocalServices* started = nullptr;

private:
    LocalServices() {
        const auto dir = std::filesystem::path(::testing::TempDir()) /
                         ("velk_host_test_services_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        velk::devserver::Options o;
        o.tls = true;
        o.dataDir = (dir / "devserver").string();
        o.tokens = {kToken};
        o.logRequests = false;
        server = std::make_unique<velk::devserver::Server>(o);
        std::string error;
        if (!server->Start(&error)) {
            ADD_FAILURE() << "the local services do not start: " << error;
            return;
        }
        auto d = VelkSDK::DeploymentSettings::ForOrigin(server->baseUrl(), server->caFile());
        const velk::Json settings = {{"avatarServiceHost", d.avatarServiceHost},
                                     {"jobServerHost", d.jobServerHost},
                                     {"taskBackendBase", d.taskBackendBase},
                                     {"statusChannelPrefix", d.statusChannelPrefix},
                                     {"statusChannelPath", d.statusChannelPath},
                                     {"caFile", d.caFile},
                                     {"storageEndpoint", d.storageEndpoint},
                                     {"storageRegion", d.storageRegion},
                                     {"storageBucket", d.storageBucket},
                                     {"storagePublicUrlPrefix", d.storagePublicUrlPrefix},
                                     {"storageAccessKeyId", o.ossAccessKeyId},
                                     {"storageAccessKeySecret", o.ossAccessKeySecret}};
        settingsFile = (dir / "settings.json").string();
        std::ofstream(settingsFile) << velk::json::Compact(settings);
    }
};

inline ::testing::Environment* const kStopLocalServices =
    ::testing::AddGlobalTestEnvironment(new LocalServices::Stop);

}  // namespace velk::host_test
