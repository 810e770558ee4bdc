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
#include "velk/testing/LinkProxy.h"
#include "velk/testing/LocalServices.h"

namespace velk::storage {
namespace {

// One plain HTTP server serves the whole suite, and what a test stores stays there for the tests
// after it. Keys therefore carry a prefix of their own per test and scheme.
class ObjectStorageClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { services = Start(false); }
    static void TearDownTestSuite() { services.reset(); }

    // Also called by the TLS test for a second server beside the shared one. The lambda takes
    // `tls` by value, so it doesn't depend on this call's parameter staying alive.
    static std::unique_ptr<testing::LocalServices> Start(bool tls) {
        return std::make_unique<testing::LocalServices>(std::vector<std::string>{},
                                                        [tls](devserver::Options& o) {
                                                            o.tls = tls;
                                                            o.seedAvatars = false;
                                                        });
    }

    // Works on a copy of the server's settings, so a test can change endpoint, credentials or
    // limits without affecting the others. Needs `services` to be running.
    static ClientConfig Config(SignatureVersion version) {
        ClientConfig c = services->StorageConfig();
        c.signature = version;
        return c;
    }

    // Released in TearDownTestSuite, so the server stops before static objects are destroyed at
    // exit.
    static inline std::unique_ptr<testing::LocalServices> services;
};

// The names also become part of object keys. That keeps the schemes apart in the shared store and
// puts a space into every signed path.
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
            // Captures locals by reference, which is fine because the upload has finished when
            // PutObject returns. The last call must report all bytes sent, and both numbers count
            // the object's content only, without headers.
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
        // Keys are listed in byte order, where 'A' (0x41) comes before 'a' (0x61), and come back
        // as plain text, without URL escapes.
        EXPECT_EQ(listed.objects[0].key, prefix + "ABC_twist.gif");
        EXPECT_EQ(listed.objects[1].key, prefix + "a b+c 中.gif");
        EXPECT_EQ(listed.objects[0].size, content.size());
        EXPECT_EQ(listed.objects[0].etag, etag);

        // Two objects match the prefix, so a page of one has to say that more remain.
        list.maxKeys = 1;
        auto first = client.ListObjects("velk-dev", list);
        ASSERT_TRUE(first.ok()) << first.Describe();
        EXPECT_EQ(first.objects.size(), 1u);
        EXPECT_TRUE(first.truncated);

        // A successful delete answers 204, without a body, so the exact status is checked here.
        auto removed = client.DeleteObject("velk-dev", prefix + "ABC_twist.gif");
        EXPECT_EQ(removed.status, 204) << removed.Describe();
        auto gone = client.GetObject("velk-dev", prefix + "ABC_twist.gif");
        EXPECT_EQ(gone.status, 404);
        EXPECT_EQ(gone.errorCode, "NoSuchKey");
        // The body of an error reply is turned into the error code and must not show up as object
        // content.
        EXPECT_TRUE(gone.content.empty());

        auto buckets = client.ListBuckets();
        ASSERT_TRUE(buckets.ok()) << buckets.Describe();
        EXPECT_EQ(buckets.buckets, std::vector<std::string>{"velk-dev"});
    }
}

TEST_F(ObjectStorageClientTest, WrongCredentialsAndBadDigestsAreRefused) {
    for (const auto& [version, name] : kSchemes) {
        SCOPED_TRACE(name);
        // `change` spoils one thing in otherwise valid settings, so the status and code can be
        // traced to that change alone.
        struct Case {
            const char* what;
            std::function<void(ClientConfig&, PutObjectOptions&)> change;
            long status;
            const char* code;
        };
        // The altered secret keeps its length and differs in one bit. The first bad MD5 is well
        // formed but belongs to other bytes; the second is valid Base64 of the wrong size, since
        // 16 characters with two pads hold 10 bytes where an MD5 has 16.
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
            // Fresh settings for each case, so that one case's change doesn't carry over into the
            // next.
            ClientConfig config = Config(version);
            PutObjectOptions options;
            c.change(config, options);
            const std::string key = std::string("refused/") + name + "/" + c.what + ".gif";
            auto result =
                ObjectStorageClient(config).PutObject("velk-dev", key, "payload", options);
            EXPECT_FALSE(result.ok());
            // A refusal is a complete HTTP exchange: the transport reports no failure, and the
            // reason is in status and errorCode.
            EXPECT_FALSE(result.transport.failed());
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.errorCode, c.code);
            // Describe() is meant for messages, so the secret in use must not appear in it, not
            // even when the signature was wrong.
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
    // The requests are made while this array is being filled; the loop below only looks at the
    // results. The long key has 1024 bytes, one over the limit.
    const Case cases[] = {
        {"bucket that is no host label", client.PutObject("Velk_Dev/..", "k", "x")},
        {"empty key", client.PutObject("velk-dev", "", "x")},
        {"key over 1023 bytes", client.GetObject("velk-dev", std::string(1024, 'k'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.transport.kind, net::NetError::Kind::BadUrl) << c.what;
        // Status 0 means that no HTTP reply was received.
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
    // Lowered only after the upload, for a second client. The 4096-byte object exceeds the limit,
    // and the caller gets an error with no partial content.
    config.maxResponseBytes = 1000;
    auto got = ObjectStorageClient(config).GetObject("velk-dev", "big.bin");
    EXPECT_EQ(got.transport.kind, net::NetError::Kind::TooLarge);
    EXPECT_TRUE(got.content.empty());
}

TEST_F(ObjectStorageClientTest, TlsPeerIsVerified) {
    // A server of its own with TLS switched on; the shared one stays on plain HTTP for the other
    // tests.
    auto tls = Start(true);
    ASSERT_TRUE(tls->ok());
    ClientConfig config = Config(SignatureVersion::OssV4);
    config.endpoint = tls->baseUrl();
    // Without the CA file the server's certificate can't be verified, so the upload must end in a
    // TLS error. The same request succeeds once caFile is set, which shows that the certificate
    // was the only obstacle.
    auto untrusted = ObjectStorageClient(config).PutObject("velk-dev", "tls.gif", "x");
    EXPECT_EQ(untrusted.transport.kind, net::NetError::Kind::Tls) << untrusted.Describe();
    config.caFile = tls->caFile();
    auto trusted = ObjectStorageClient(config).PutObject("velk-dev", "tls.gif", "x");
    EXPECT_TRUE(trusted.ok()) << trusted.Describe();
}

// Under a German locale the request dates stay English: the store (which reads only English
// HTTP dates) takes the uploads of every scheme.
TEST_F(ObjectStorageClientTest, UploadsUnderAGermanLocale) {
    // Must stay in scope for the whole test. Formatted under a German locale, a weekday such as
    // "Tue" would become "Di", and the store would not be able to read the date.
    testing::GermanLocale german;
    // Checked first, because without the locale in effect the uploads below would prove nothing.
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

// Large objects go up in parts, in every scheme, through a link that resets the connection in
// the middle of a part: that part is sent again after a back-off and the object is whole. A
// link that cuts every part gives the upload up and aborts it (nothing of it stays). An upload
// begun by a run cut short goes on from the parts the store already holds.
TEST_F(ObjectStorageClientTest, PartsSurviveAResetAndResumeFromWhatIsStored) {
    // 12 MiB go up as parts of 5, 5 and 2 MiB, which is where the counts of three parts below come
    // from.
    std::string content(12u << 20, '\0');
    // Takes bits 13 to 20 of the product, so the content is the same on every run. Moving on by 5
    // MiB flips the top bit of the byte, so the first two parts differ at every offset and
    // swapping them would fail the comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Stands between client and server. Clients made from Config() alone go round it, so checks of
    // what is stored aren't affected by the cuts.
    testing::LinkProxy link(services->server().port());
    for (const auto& [version, name] : kSchemes) {
        SCOPED_TRACE(name);
        ClientConfig config = Config(version);
        config.endpoint = link.Origin("http");
        ObjectStorageClient client(config);
        const std::string key = std::string("parts/") + name + ".mp4";

        testing::LinkProxy::Upstream cut;
        cut.resetAfter = 2u << 20;  // inside the first part
        // Only one cut, so the second try of the part gets through.
        cut.times = 1;
        link.SetUpstream(cut);
        // The proxy keeps counting across the schemes, so only the increase is compared.
        const int resetsBefore = link.resets();
        MultipartOptions options;
        options.contentType = "video/mp4";
        std::vector<std::string> ids;
        // Called when the upload begins and again when it ends, so a caller can keep the id for
        // resuming and then forget it. Both a finished and an aborted upload give two calls.
        options.onUploadId = [&](const std::string& id) { ids.push_back(id); };
        int retries = 0;
        options.onRetry = [&](int, int, const StorageResult&) { ++retries; };
        MultipartResult put = client.PutObjectInParts("velk-dev", key, content, options);
        ASSERT_TRUE(put.ok()) << put.Describe();
        EXPECT_EQ(link.resets(), resetsBefore + 1);
        EXPECT_EQ(retries, 1);
        // Counts parts and not attempts: the first part went out twice but counts once.
        EXPECT_EQ(put.partsSent, 3);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_FALSE(ids[0].empty());
        EXPECT_EQ(ids[1], "");  // ended
        // The ETag of an object put together from parts ends in the number of parts, so it can't
        // be compared with the MD5 of the content.
        EXPECT_TRUE(put.etag.ends_with("-3")) << put.etag;
        ObjectStorageClient direct(Config(version));
        auto got = direct.GetObject("velk-dev", key);
        ASSERT_TRUE(got.ok()) << got.Describe();
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print 12 MiB of bytes.
        EXPECT_TRUE(got.content == content);

        // Every part cut: given up and aborted.
        testing::LinkProxy::Upstream always;
        // Less than any of the three parts, and `times` keeps its default here, so no part gets
        // through. The small requests that begin and abort the upload still do.
        always.resetAfter = 1u << 20;
        link.SetUpstream(always);
        // `options` still holds the callback that fills this vector, so it must be emptied for
        // ids[0] to be the new upload's id.
        ids.clear();
        // One try and one repeat for a part before the whole upload is given up.
        options.partTries = 2;
        MultipartResult lost = client.PutObjectInParts("velk-dev", key + ".lost", content, options);
        EXPECT_FALSE(lost.ok());
        EXPECT_TRUE(lost.aborted);
        ASSERT_EQ(ids.size(), 2u);
        // The store no longer knows the upload id, so the abort reached it and no parts are left
        // behind.
        EXPECT_EQ(direct.ListParts("velk-dev", key + ".lost", ids[0]).status, 404);
        EXPECT_EQ(direct.GetObject("velk-dev", key + ".lost").status, 404);

        // A run cut short after its first part; the next goes on from there.
        link.SetUpstream({});
        std::string id;
        // Goes straight to the server to build the state an interrupted run leaves behind: an open
        // upload with one stored part.
        ASSERT_TRUE(direct.CreateMultipartUpload("velk-dev", key + ".2", "video/mp4", &id).ok());
        // Part numbers start at 1. The 5 MiB must match the part size the client uses by default,
        // or the stored part would not fit its own division of the content.
        ASSERT_TRUE(direct
                        .UploadPart("velk-dev", key + ".2", id, 1,
                                    std::string_view(content).substr(0, 5u << 20))
                        .ok());
        MultipartOptions resume;
        // With an id given, the client continues that upload: it finds part 1 in the store and
        // sends only the remaining 5 and 2 MiB.
        resume.resumeUploadId = id;
        MultipartResult resumed = client.PutObjectInParts("velk-dev", key + ".2", content, resume);
        ASSERT_TRUE(resumed.ok()) << resumed.Describe();
        EXPECT_EQ(resumed.partsReused, 1);
        EXPECT_EQ(resumed.partsSent, 2);
        auto whole = direct.GetObject("velk-dev", key + ".2");
        ASSERT_TRUE(whole.ok());
        // Shows that the part sent earlier and the two sent now were joined in the right order.
        EXPECT_TRUE(whole.content == content);
    }
}

}  // namespace
}  // namespace velk::storage
