// The client against the devserver's object store on loopback: every signature scheme must be
// accepted by the server's own verification, and refusals must come back with their codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "velk/devserver/Server.h"
#include "velk/log/Log.h"
#include "velk/storage/Digest.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/testing/GermanLocale.h"
#include "velk/testing/LocalServices.h"

namespace velk::storage {
namespace {

class ObjectStorageClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { services = Start(false); }
    static void TearDownTestSuite() { services.reset(); }

    static std::unique_ptr<testing::LocalServices> Start(bool tls) {
        return std::make_unique<testing::LocalServices>(std::vector<std::string>{},
                                                        [tls](devserver::Options& o) {
                                                            o.tls = tls;
                                                            o.seedAvatars = false;
                                                        });
    }

    static ClientConfig Config(SignatureVersion version) {
        ClientConfig c = services->StorageConfig();
        c.signature = version;
        return c;
    }

    static inline std::unique_ptr<testing::LocalServices> services;
};

const std::pair<SignatureVersion, const char*> kSchemes[] = {
    {SignatureVersion::OssV1, "OSS V1"},
    {SignatureVersion::OssV4, "OSS V4"},
    {SignatureVersion::S3V4, "S3 V4"},
};

TEST_F(ObjectStorageClientTest, PutGetListDeleteInEveryScheme) {
    const std::string content = std::string("GIF89a") + std::string(3000, '\x01') + "\0end";
    for (const auto& [version, name] : kSchemes) {
        SCOPED_TRACE(name);
        ObjectStorageClient client(Config(version));
        // The store answers MD5 ETags upper-case to OSS clients, lower-case in the S3 dialect.
        std::string etag = HexUpper(Md5(content));
        if (version == SignatureVersion::S3V4)
            for (auto& c : etag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string prefix = std::string("t/") + name + "/";
        // Spaces, '+', and UTF-8 bytes all go through the canonical URI of each scheme.
        for (const std::string& key : {prefix + "ABC_twist.gif", prefix + "a b+c 中.gif"}) {
            SCOPED_TRACE(key);
            uint64_t lastSent = 0, total = 0;
            PutObjectOptions put;
            put.contentType = "image/gif";
            put.onProgress = [&](uint64_t sent, uint64_t all) { lastSent = sent, total = all; };
            auto stored = client.PutObject("velk-dev", key, content, put);
            ASSERT_TRUE(stored.ok()) << stored.Describe();
            EXPECT_EQ(stored.status, 200);
            EXPECT_EQ(stored.etag, etag);
            EXPECT_EQ(total, content.size());
            EXPECT_EQ(lastSent, content.size());

            auto got = client.GetObject("velk-dev", key);
            ASSERT_TRUE(got.ok()) << got.Describe();
            EXPECT_EQ(got.content, content);
            EXPECT_EQ(got.contentLength, content.size());
            EXPECT_EQ(got.contentType, "image/gif");
        }

        ListObjectsOptions list;
        list.prefix = prefix;
        auto listed = client.ListObjects("velk-dev", list);
        ASSERT_TRUE(listed.ok()) << listed.Describe();
        ASSERT_EQ(listed.objects.size(), 2u);
        EXPECT_EQ(listed.objects[0].key, prefix + "ABC_twist.gif");
        EXPECT_EQ(listed.objects[1].key, prefix + "a b+c 中.gif");
        EXPECT_EQ(listed.objects[0].size, content.size());
        EXPECT_EQ(listed.objects[0].etag, etag);

        list.maxKeys = 1;
        auto first = client.ListObjects("velk-dev", list);
        ASSERT_TRUE(first.ok()) << first.Describe();
        EXPECT_EQ(first.objects.size(), 1u);
        EXPECT_TRUE(first.truncated);

        auto removed = client.DeleteObject("velk-dev", prefix + "ABC_twist.gif");
        EXPECT_EQ(removed.status, 204) << removed.Describe();
        auto gone = client.GetObject("velk-dev", prefix + "ABC_twist.gif");
        EXPECT_EQ(gone.status, 404);
        EXPECT_EQ(gone.errorCode, "NoSuchKey");
        EXPECT_TRUE(gone.content.empty());

        auto buckets = client.ListBuckets();
        ASSERT_TRUE(buckets.ok()) << buckets.Describe();
        EXPECT_EQ(buckets.buckets, std::vector<std::string>{"velk-dev"});
    }
}

TEST_F(ObjectStorageClientTest, WrongCredentialsAndBadDigestsAreRefused) {
    for (const auto& [version, name] : kSchemes) {
        SCOPED_TRACE(name);
        struct Case {
            const char* what;
            std::function<void(ClientConfig&, PutObjectOptions&)> change;
            long status;
            const char* code;
        };
        const Case cases[] = {
            {"wrong secret",
             [](ClientConfig& c, PutObjectOptions&) { c.credentials.accessKeySecret[0] ^= 1; }, 403,
             "SignatureDoesNotMatch"},
            {"unknown key id",
             [](ClientConfig& c, PutObjectOptions&) {
                 c.credentials.accessKeyId = "LTAIsomeoneElsesKey00001";
             },
             403, "InvalidAccessKeyId"},
            {"MD5 of other bytes",
             [](ClientConfig&, PutObjectOptions& p) { p.contentMd5 = Base64(Md5("other")); }, 400,
             "InvalidDigest"},
            {"MD5 that is no digest",
             [](ClientConfig&, PutObjectOptions& p) { p.contentMd5 = "bm90IGFuIG1kNQ=="; }, 400,
             "InvalidDigest"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ClientConfig config = Config(version);
            PutObjectOptions options;
            c.change(config, options);
            const std::string key = std::string("refused/") + name + "/" + c.what + ".gif";
            auto result =
                ObjectStorageClient(config).PutObject("velk-dev", key, "payload", options);
            EXPECT_FALSE(result.ok());
            EXPECT_FALSE(result.transport.failed());
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.errorCode, c.code);
            EXPECT_EQ(result.Describe().find(config.credentials.accessKeySecret),
                      std::string::npos);
            // Nothing was stored.
            EXPECT_EQ(ObjectStorageClient(Config(version)).GetObject("velk-dev", key).status, 404);
        }
    }
}

TEST_F(ObjectStorageClientTest, BadRequestsFailBeforeTheWire) {
    ObjectStorageClient client(Config(SignatureVersion::OssV4));
    struct Case {
        const char* what;
        StorageResult result;
    };
    const Case cases[] = {
        {"bucket that is no host label", client.PutObject("Velk_Dev/..", "k", "x")},
        {"empty key", client.PutObject("velk-dev", "", "x")},
        {"key over 1023 bytes", client.GetObject("velk-dev", std::string(1024, 'k'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.transport.kind, net::NetError::Kind::BadUrl) << c.what;
        EXPECT_EQ(c.result.status, 0) << c.what;
    }
    // A user name before the host is no host name: such an endpoint is refused.
    ClientConfig withUser = Config(SignatureVersion::OssV4);
    withUser.endpoint =
        "http://user@" + withUser.endpoint.substr(withUser.endpoint.find("://") + 3);
    EXPECT_EQ(ObjectStorageClient(withUser).PutObject("velk-dev", "k", "x").transport.kind,
              net::NetError::Kind::BadUrl);
    // A key the server refuses as a path walk comes back with the server's code.
    auto walk = client.PutObject("velk-dev", "Avatar/../../etc/passwd", "x");
    EXPECT_EQ(walk.status, 400);
    EXPECT_EQ(walk.errorCode, "InvalidObjectName");
}

TEST_F(ObjectStorageClientTest, OversizedReplyIsATransportError) {
    ClientConfig config = Config(SignatureVersion::OssV4);
    ObjectStorageClient client(config);
    ASSERT_TRUE(client.PutObject("velk-dev", "big.bin", std::string(4096, 'b')).ok());
    config.maxResponseBytes = 1000;
    auto got = ObjectStorageClient(config).GetObject("velk-dev", "big.bin");
    EXPECT_EQ(got.transport.kind, net::NetError::Kind::TooLarge);
    EXPECT_TRUE(got.content.empty());
}

TEST_F(ObjectStorageClientTest, TlsPeerIsVerified) {
    auto tls = Start(true);
    ASSERT_TRUE(tls->ok());
    ClientConfig config = Config(SignatureVersion::OssV4);
    config.endpoint = tls->baseUrl();
    auto untrusted = ObjectStorageClient(config).PutObject("velk-dev", "tls.gif", "x");
    EXPECT_EQ(untrusted.transport.kind, net::NetError::Kind::Tls) << untrusted.Describe();
    config.caFile = tls->caFile();
    auto trusted = ObjectStorageClient(config).PutObject("velk-dev", "tls.gif", "x");
    EXPECT_TRUE(trusted.ok()) << trusted.Describe();
}

// Under a German locale the request dates stay English: the store (which reads only English
// HTTP dates) takes the uploads of every scheme.
TEST_F(ObjectStorageClientTest, UploadsUnderAGermanLocale) {
    testing::GermanLocale german;
    ASSERT_EQ(german.error(), "");
    for (const auto& [version, name] : kSchemes) {
        SCOPED_TRACE(name);
        ObjectStorageClient client(Config(version));
        const std::string key = std::string("t/de/") + name + ".gif";
        StorageResult put = client.PutObject("velk-dev", key, "GIF89a");
        ASSERT_TRUE(put.ok()) << put.Describe();
        EXPECT_EQ(client.GetObject("velk-dev", key).content, "GIF89a");
    }
}

}  // namespace
}  // namespace velk::storage
