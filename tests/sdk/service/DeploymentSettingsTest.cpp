/*
 * Checks how deployment settings are read from a file, from JSON text or from a single origin, and
 * what they become once applied. The tests parse first, then call Apply, then read the addresses
 * back from static members of the REST and HTTP classes, which all tests in the process share. The
 * fixture therefore puts the defaults back after each test. Refused input gives an empty result
 * and an error text. Storage values are read from the settings object itself, and the environment
 * can override the storage secret.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/testing/TempDir.h"

namespace VelkSDK {
namespace {

class DeploymentSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The order matters: Reset goes back to the settings applied last, so the defaults have to
        // be applied first, or this test's addresses would come back.
        DeploymentSettings{}.Apply();
        VelkRestAPI::Reset();
    }
    // Captures the log for one test only, since a fresh fixture object is made for each. A message
    // found in it cannot come from an earlier test.
    velk::log::ScopedCapture capture;
};

TEST_F(DeploymentSettingsTest, FileSetsEveryAddressAndTheCaFile) {
    velk::testing::TempDir tmp("velk-deploy");
    const std::filesystem::path dir = tmp.path();
    std::ofstream(dir / "deploy.json") << R"({
        "avatarServiceHost": "avatar.example.com",
        "jobServerHost": "jobs.example.com:8443",
        "taskBackendBase": "https://backend.example.com/",
        "statusChannelPrefix": "wss://jobs.example.com",
        "statusChannelPath": "/ws/status",
        "caFile": "certs/ca.pem"})";
    std::string error;
    auto s = DeploymentSettings::Load((dir / "deploy.json").string(), &error);
    ASSERT_TRUE(s) << error;
    s->Apply();
    EXPECT_EQ(VelkRestAPI::prefix, "https://avatar.example.com/api/v1/users/");
    EXPECT_EQ(VelkRestAPI::jobPrefix, "https://jobs.example.com:8443/api/v1/jobs/");
    EXPECT_EQ(VelkRestAPI::taskBackendBase, "https://backend.example.com");
    EXPECT_EQ(VelkRestAPI::WS_status(), "wss://jobs.example.com/ws/status");
    // A relative CA path is resolved against the folder of the settings file, not against the
    // working directory.
    EXPECT_EQ(velk::net::HttpClient::ExtraCaFile(), (dir / "certs/ca.pem").string());

    // The host's address and token replace the built-in ones; Reset goes back.
    VelkRestAPI::prefix = "https://other/api/v1/users/";
    // Overrides the token along with the address, as a host program may. The file sets no token,
    // so Reset must leave it empty while the address returns to the file's.
    VelkRestAPI::avatarToken = "t";
    VelkRestAPI::Reset();
    EXPECT_EQ(VelkRestAPI::prefix, "https://avatar.example.com/api/v1/users/");
    EXPECT_EQ(VelkRestAPI::avatarToken, "");

    EXPECT_FALSE(DeploymentSettings::Load("/nonexistent/deploy.json", &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST_F(DeploymentSettingsTest, AddressesAreChecked) {
    struct Case {
        const char* json;
        bool ok;
    };
    // An empty object passes because each field is optional. Hosts may carry http, a port or a
    // bracketed IPv6 address, but no path, user part or other scheme. The refused https public URL
    // prefix lacks the closing slash that ForOrigin puts on its own.
    const Case cases[] = {
        {R"({})", true},
        {R"({"jobServerHost":"http://10.0.0.5:8080"})", true},
        {R"({"avatarServiceHost":"[::1]:9000"})", true},
        {R"({"avatarServiceHost":"evil.com/path?x="})", false},
        {R"({"avatarServiceHost":"user@host"})", false},
        {R"({"jobServerHost":"ftp://host"})", false},
        {R"({"taskBackendBase":"backend.example.com"})", false},
        {R"({"statusChannelPrefix":"https://x"})", false},
        {R"({"statusChannelPath":"ws/status"})", false},
        {R"({"statusChannelPath":"/a b"})", false},
        {R"({"caFile":5})", false},
        {R"({"storageEndpoint":"oss-cn-hangzhou.aliyuncs.com","storageSignature":"s3-v4"})", true},
        {R"({"storageEndpoint":"http://127.0.0.1:9000/bucket"})", false},
        {R"({"storagePublicUrlPrefix":"https://cdn.example.com/velk"})", false},
        {R"({"storagePublicUrlPrefix":"ftp://cdn.example.com/"})", false},
        {R"({"storageSignature":"v2"})", false},
        {R"({"storageAccessKeySecret":7})", false},
        {R"([1])", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so an error left by one refusal cannot be taken for the
        // next one's. It must be empty exactly when the settings are accepted.
        std::string error;
        EXPECT_EQ(DeploymentSettings::FromJsonText(c.json, "", &error).has_value(), c.ok) << c.json;
        EXPECT_EQ(error.empty(), c.ok) << c.json;
    }
    auto plain = DeploymentSettings::FromJsonText(R"({"jobServerHost":"http://10.0.0.5:8080"})");
    plain->Apply();
    EXPECT_EQ(VelkRestAPI::jobPrefix, "http://10.0.0.5:8080/api/v1/jobs/");
    // Only the job host was given. The avatar address must stay empty instead of turning into a
    // path without a host.
    EXPECT_EQ(VelkRestAPI::prefix, "");
    EXPECT_TRUE(capture.sink().Contains("access tokens travel in the clear"));
}

TEST_F(DeploymentSettingsTest, OneOriginForEverything) {
    auto s = DeploymentSettings::ForOrigin("https://127.0.0.1:4443/", "/tmp/ca.pem");
    s.Apply();
    EXPECT_EQ(VelkRestAPI::prefix, "https://127.0.0.1:4443/api/v1/users/");
    EXPECT_EQ(VelkRestAPI::jobPrefix, "https://127.0.0.1:4443/api/v1/jobs/");
    EXPECT_EQ(VelkRestAPI::taskBackendBase, "https://127.0.0.1:4443");
    // The socket scheme follows the origin's scheme: https gives wss, and the http origin below
    // gives ws.
    EXPECT_EQ(VelkRestAPI::WS_status(), "wss://127.0.0.1:4443/ws/status");
    EXPECT_EQ(velk::net::HttpClient::ExtraCaFile(), "/tmp/ca.pem");
    EXPECT_EQ(DeploymentSettings::ForOrigin("http://h:1").statusChannelPrefix, "ws://h:1");
    EXPECT_EQ(s.storageEndpoint, "https://127.0.0.1:4443");
    EXPECT_EQ(s.storageBucket, "velk-dev");
    // The public prefix is origin, bucket and a closing slash, so an object name can be appended
    // directly.
    EXPECT_EQ(s.storagePublicUrlPrefix, "https://127.0.0.1:4443/velk-dev/");
    EXPECT_TRUE(s.storageAccessKeySecret.empty());
}

TEST_F(DeploymentSettingsTest, StorageSecretFromTheEnvironmentWins) {
    const char* json = R"({"storageAccessKeyId":"id","storageAccessKeySecret":"from-file"})";
    ::unsetenv("VELK_STORAGE_ACCESS_KEY_SECRET");
    // The variable is removed first, because a value already set in the shell running the tests
    // would hide the one from the JSON.
    EXPECT_EQ(DeploymentSettings::FromJsonText(json)->storageAccessKeySecret, "from-file");
    ::setenv("VELK_STORAGE_ACCESS_KEY_SECRET", "from-environment", 1);
    // The same text is parsed again, so the environment is read at each parse. EXPECT does not
    // leave the function, so the variable is removed below even after a mismatch.
    EXPECT_EQ(DeploymentSettings::FromJsonText(json)->storageAccessKeySecret, "from-environment");
    ::unsetenv("VELK_STORAGE_ACCESS_KEY_SECRET");
}

}  // namespace
}  // namespace VelkSDK
