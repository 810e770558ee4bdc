// Object store over loopback HTTP: signed put/get/list/delete (OSS V1 and V4), signature and
// digest checks, anonymous access, and keys that try to walk out of the data folder.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <ctime>
#include <fstream>

#include "Support.h"

namespace velk::devserver::test {
namespace {

// The result is raw bytes cut to the digest length n, so it may hold zero bytes. It comes back as
// a string because V4 signing feeds one result in as the key of the next call.
std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}
// Returns the raw digest. The callers choose the text form the protocol wants: Base64 for
// Content-MD5, Hex for ETags and for the hashes in V4 strings.
std::string Digest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}
// Every started group of 3 bytes becomes 4 characters, so a 16-byte MD5 gives 24 and a 20-byte
// SHA-1 gives 28. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
// terminator and is not in the returned count.
std::string Base64(const std::string& raw) {
    std::string out(4 * ((raw.size() + 2) / 3), '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()))));
    return out;
}
// The loop variable must be unsigned: a negative char would index outside the digit table. Output
// is lower case, so byte 0xAB becomes "ab".
std::string Hex(const std::string& raw) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) out += {d[c >> 4], d[c & 15]};
    return out;
}
// Formats the current UTC time. Each call reads the clock again, so a signer has to take one
// result and use it both in the signed text and in the header.
std::string Now(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

// Both signers take the key id and secret from options. A test that gives the server other
// credentials must therefore change options too, or its requests are signed with the old pair.
class ObjectStoreTest : public DevserverTest {
protected:
    // OSS V1: Authorization "OSS id:base64(hmac-sha1(secret, string to sign))".
    httplib::Headers SignV1(const std::string& method, const std::string& resource,
                            const std::string& type, const std::string& md5,
                            const std::string& secret = "", const std::string& copySource = "") {
        // This one value is signed and also sent as Date; two separate clock readings could differ
        // by a second and break the signature.
        std::string date = Now("%a, %d %b %Y %H:%M:%S GMT");
        // An empty md5 or type still keeps its newline, so a plain GET starts with "GET\n\n\n" and
        // then the date. The x-oss- lines must be sorted by name, which is why the copy source
        // stands before the note.
        std::string toSign = method + "\n" + md5 + "\n" + type + "\n" + date + "\n" +
                             (copySource.empty() ? "" : "x-oss-copy-source:" + copySource + "\n") +
                             "x-oss-meta-note:hi\n" + resource;
        // An empty secret selects the configured one; a test passes another to get a well-formed
        // but wrong signature.
        std::string sig =
            Base64(Hmac(EVP_sha1(), secret.empty() ? options.ossAccessKeySecret : secret, toSign));
        // The note header is part of every signed string here, so it has to be sent each time. The
        // content type is signed but not added here: the caller must pass the same type to Put.
        httplib::Headers h = {{"Date", date},
                              {"x-oss-meta-note", "hi"},
                              {"Authorization", "OSS " + options.ossAccessKeyId + ":" + sig}};
        if (!md5.empty()) h.emplace("Content-MD5", md5);
        if (!copySource.empty()) h.emplace("x-oss-copy-source", copySource);
        return h;
    }

    // OSS V4 with the host as an additional signed header and an unsigned payload.
    httplib::Headers SignV4(const std::string& method, const std::string& uri,
                            const std::string& type) {
        // The day in the scope and the signing key is cut from the stamp's first eight characters,
        // so the two agree even around midnight.
        std::string stamp = Now("%Y%m%dT%H%M%SZ"), day = stamp.substr(0, 8);
        // This has to equal the Host header of the request, port included, because the host is
        // signed.
        std::string host = "127.0.0.1:" + std::to_string(server->port());
        // The parts are method, path, an empty query line, the headers sorted by name, a blank
        // line, the additional header names and the payload marker. The path is signed in its
        // escaped form, as in "a%20b.mp4".
        std::string canonical =
            method + "\n" + uri + "\n\n" + (type.empty() ? "" : "content-type:" + type + "\n") +
            "host:" + host + "\nx-oss-content-sha256:UNSIGNED-PAYLOAD\nx-oss-date:" + stamp +
            "\n\nhost\nUNSIGNED-PAYLOAD";
        std::string scope = day + "/cn-hangzhou/oss/aliyun_v4_request";
        std::string toSign = "OSS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" +
                             Hex(Digest(EVP_sha256(), canonical));
        // Each HMAC result is the key for the next step. The order day, region, service,
        // terminator must match the order in scope, or the final signature differs.
        std::string key = Hmac(EVP_sha256(), "aliyun_v4" + options.ossAccessKeySecret, day);
        key = Hmac(EVP_sha256(), key, "cn-hangzhou");
        key = Hmac(EVP_sha256(), key, "oss");
        key = Hmac(EVP_sha256(), key, "aliyun_v4_request");
        std::string sig = Hex(Hmac(EVP_sha256(), key, toSign));
        return {{"x-oss-date", stamp},
                {"x-oss-content-sha256", "UNSIGNED-PAYLOAD"},
                {"Authorization", "OSS4-HMAC-SHA256 Credential=" + options.ossAccessKeyId + "/" +
                                      scope + ",AdditionalHeaders=host,Signature=" + sig}};
    }

    // Gives an empty string when either tag is absent, so a comparison fails instead of substr
    // throwing. 6 is the length of the opening tag: for "<Code>NoSuchKey</Code>" a is 0, b is 15
    // and 9 characters are taken.
    static std::string XmlCode(const std::string& body) {
        size_t a = body.find("<Code>"), b = body.find("</Code>");
        return a == std::string::npos || b == std::string::npos ? ""
                                                                : body.substr(a + 6, b - a - 6);
    }
};

TEST_F(ObjectStoreTest, SignedV1PutGetListDelete) {
    auto client = Client();
    const std::string body = "GIF89a-bytes";
    // Content-MD5 carries the Base64 of the 16 raw bytes, not of their hex text.
    const std::string md5 = Base64(Digest(EVP_md5(), body));
    auto put = client->Put("/velk-dev/Avatar/Gif/ABC_twist.gif",
                           SignV1("PUT", "/velk-dev/Avatar/Gif/ABC_twist.gif", "image/gif", md5),
                           body, "image/gif");
    // The result is empty when no response arrived, so it is tested before it is dereferenced.
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    // For an OSS-signed upload the ETag is the quoted MD5 in upper case; the S3 streaming test
    // below expects lower case.
    EXPECT_EQ(
        put->get_header_value("ETag"), "\"" + [&] {
            std::string h = Hex(Digest(EVP_md5(), body));
            for (auto& c : h) c = static_cast<char>(toupper(c));
            return h;
        }() + "\"");

    // Anonymous read through the public URL prefix; signed read too.
    auto pub = GetUrl(server->publicUrlPrefix() + "Avatar/Gif/ABC_twist.gif");
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->status, 200);
    EXPECT_EQ(pub->body, body);
    EXPECT_EQ(pub->get_header_value("Content-Type"), "image/gif");
    auto get = client->Get("/velk-dev/Avatar/Gif/ABC_twist.gif",
                           SignV1("GET", "/velk-dev/Avatar/Gif/ABC_twist.gif", "", ""));
    EXPECT_EQ(get->body, body);

    // A second object directly under Avatar/ gives the listings one shallow and one deeper key to
    // tell apart.
    client->Put("/velk-dev/Avatar/1.png", SignV1("PUT", "/velk-dev/Avatar/1.png", "image/png", ""),
                "png", "image/png");
    // The V1 signature covers only the bucket path here: prefix, max-keys and delimiter are
    // ordinary query parameters and stay out of the signed resource, unlike ?acl or ?tagging.
    auto list =
        client->Get("/velk-dev/?prefix=Avatar%2F&max-keys=20", SignV1("GET", "/velk-dev/", "", ""));
    ASSERT_EQ(list->status, 200) << list->body;
    EXPECT_NE(list->body.find("<Key>Avatar/Gif/ABC_twist.gif</Key>"), std::string::npos);
    EXPECT_NE(list->body.find("<Key>Avatar/1.png</Key>"), std::string::npos);
    // 12 is the byte length of "GIF89a-bytes"; the other object has 3 bytes, so the match can only
    // come from the GIF.
    EXPECT_NE(list->body.find("<Size>12</Size>"), std::string::npos);
    // With a delimiter, the part of a key after the prefix is cut at the first slash:
    // "Gif/ABC_twist.gif" folds into the prefix "Avatar/Gif/" and must no longer be listed as a
    // key.
    auto folders = client->Get("/velk-dev/?prefix=Avatar%2F&delimiter=%2F",
                               SignV1("GET", "/velk-dev/", "", ""));
    EXPECT_NE(folders->body.find("<Prefix>Avatar/Gif/</Prefix>"), std::string::npos);
    EXPECT_EQ(folders->body.find("<Key>Avatar/Gif/ABC_twist.gif</Key>"), std::string::npos);
    auto buckets = client->Get("/", SignV1("GET", "/", "", ""));
    EXPECT_NE(buckets->body.find("<Name>velk-dev</Name>"), std::string::npos);

    auto del = client->Delete("/velk-dev/Avatar/Gif/ABC_twist.gif",
                              SignV1("DELETE", "/velk-dev/Avatar/Gif/ABC_twist.gif", "", ""));
    EXPECT_EQ(del->status, 204);
    // The read is anonymous, so it shows that a missing object gives NoSuchKey on the public URL
    // and not an access error.
    auto gone = GetUrl(server->publicUrlPrefix() + "Avatar/Gif/ABC_twist.gif");
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(XmlCode(gone->body), "NoSuchKey");
}

// The space in the key makes this cover path escaping: V4 signs "a%20b" as sent, whereas V1 signs
// the decoded key.
TEST_F(ObjectStoreTest, SignedV4PutAndGet) {
    auto client = Client();
    auto put = client->Put("/velk-dev/Avatar/Video/a%20b.mp4",
                           SignV4("PUT", "/velk-dev/Avatar/Video/a%20b.mp4", "video/mp4"),
                           "mp4-bytes", "video/mp4");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    auto get = client->Get("/velk-dev/Avatar/Video/a%20b.mp4",
                           SignV4("GET", "/velk-dev/Avatar/Video/a%20b.mp4", ""));
    EXPECT_EQ(get->status, 200) << get->body;
    EXPECT_EQ(get->body, "mp4-bytes");
}

TEST_F(ObjectStoreTest, S3SigV4DialectWithHashedPayload) {
    // The same scheme as SignV4 with the S3 names, but here the real SHA-256 of the body is signed
    // and sent. The content type is not among the signed headers.
    auto sign = [&](const std::string& method, const std::string& uri, const std::string& body) {
        std::string stamp = Now("%Y%m%dT%H%M%SZ"), day = stamp.substr(0, 8);
        std::string host = "127.0.0.1:" + std::to_string(server->port());
        std::string payload = Hex(Digest(EVP_sha256(), body));
        std::string canonical = method + "\n" + uri + "\n\nhost:" + host +
                                "\nx-amz-content-sha256:" + payload + "\nx-amz-date:" + stamp +
                                "\n\nhost;x-amz-content-sha256;x-amz-date\n" + payload;
        std::string scope = day + "/us-east-1/s3/aws4_request";
        std::string toSign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" +
                             Hex(Digest(EVP_sha256(), canonical));
        std::string key = Hmac(EVP_sha256(), "AWS4" + options.ossAccessKeySecret, day);
        for (const char* part : {"us-east-1", "s3", "aws4_request"})
            key = Hmac(EVP_sha256(), key, part);
        return httplib::Headers{
            {"x-amz-date", stamp},
            {"x-amz-content-sha256", payload},
            {"Authorization",
             "AWS4-HMAC-SHA256 Credential=" + options.ossAccessKeyId + "/" + scope +
                 ", SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
                 Hex(Hmac(EVP_sha256(), key, toSign))}};
    };
    auto client = Client();
    auto put = client->Put("/velk-dev/s3/one.txt", sign("PUT", "/velk-dev/s3/one.txt", "hello"),
                           "hello", "text/plain");
    ASSERT_EQ(put->status, 200) << put->body;
    // The payload hash covers the body: other bytes under the same signature are refused.
    auto tampered =
        client->Put("/velk-dev/s3/one.txt", sign("PUT", "/velk-dev/s3/one.txt", "hello"), "HELLO",
                    "text/plain");
    // The status is 400 and not 403 because the signature itself still verifies: it covers the
    // hash header for "hello", and only the comparison with the received bytes fails.
    EXPECT_EQ(tampered->status, 400);
    EXPECT_EQ(XmlCode(tampered->body), "InvalidDigest");
    EXPECT_EQ(GetUrl(server->publicUrlPrefix() + "s3/one.txt")->body, "hello");
}

TEST_F(ObjectStoreTest, CredentialsAndBucketsFromTheDataFolder) {
    Restart([&](Options& o) {
        // The folder has to exist before the stream can create oss.json in it; the call does
        // nothing when it is already there.
        std::filesystem::create_directories(o.dataDir);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the callback returns.
        std::ofstream(std::filesystem::path(o.dataDir) / "oss.json")
            << R"({"accessKeyId":"LTAIfromfile000000000000","accessKeySecret":"secretfromfile00000000000000000","buckets":["other"]})";
    });
    // SignV1 reads these fields, so they must now hold the pair from the file.
    options.ossAccessKeyId = "LTAIfromfile000000000000";
    options.ossAccessKeySecret = "secretfromfile00000000000000000";
    auto client = Client();
    EXPECT_EQ(client
                  ->Put("/other/a.txt", SignV1("PUT", "/other/a.txt", "text/plain", ""), "x",
                        "text/plain")
                  ->status,
              200);
    // The bucket list in the file replaces the default, so velk-dev is gone. The read is unsigned
    // and still gets NoSuchBucket.
    EXPECT_EQ(XmlCode(client->Get("/velk-dev/a.txt")->body), "NoSuchBucket");
}

TEST_F(ObjectStoreTest, RefusesBadSignaturesDigestsAndAnonymousWrites) {
    auto client = Client();
    const std::string resource = "/velk-dev/Avatar/x.gif";
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        int status;
        const char* code;
    };
    httplib::Headers wrongId = SignV1("PUT", resource, "image/gif", "");
    // Only the id matters here: the expected code is InvalidAccessKeyId although the signature
    // part is nonsense too.
    wrongId.find("Authorization")->second = "OSS someone-else:abc";
    httplib::Headers v4 = SignV4("PUT", resource, "image/gif");
    // Flipping the lowest bit always changes the last signature character and keeps the length;
    // '0' becomes '1' and 'f' becomes 'g'.
    v4.find("Authorization")->second.back() ^= 1;
    // Each case has one defect and is otherwise correct. The two Content-MD5 cases carry a right
    // signature over the bad header, so their 400 comes from the digest check and not from the
    // signature.
    const Case cases[] = {
        {"wrong secret", SignV1("PUT", resource, "image/gif", "", "not-the-secret"), "data", 403,
         "SignatureDoesNotMatch"},
        {"signed another resource", SignV1("PUT", "/velk-dev/Avatar/y.gif", "image/gif", ""),
         "data", 403, "SignatureDoesNotMatch"},
        {"unknown key id", wrongId, "data", 403, "InvalidAccessKeyId"},
        {"tampered V4 signature", v4, "data", 403, "SignatureDoesNotMatch"},
        {"Content-MD5 of other bytes",
         SignV1("PUT", resource, "image/gif", Base64(Digest(EVP_md5(), "other"))), "data", 400,
         "InvalidDigest"},
        {"Content-MD5 not base64", SignV1("PUT", resource, "image/gif", "!!"), "data", 400,
         "InvalidDigest"},
        {"anonymous write", {}, "data", 403, "AccessDenied"},
    };
    for (const auto& c : cases) {
        // All cases write the same key, so a single read after the loop shows whether any of them
        // stored something.
        auto res = client->Put(resource, c.headers, c.body, "image/gif");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << "\n" << res->body;
        EXPECT_EQ(XmlCode(res->body), c.code) << c.what;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml");
    }
    // Nothing was stored by the refused writes; a stale Date is refused too.
    EXPECT_EQ(GetUrl(server->publicUrlPrefix() + "Avatar/x.gif")->status, 404);
    // The signature "x" is wrong as well, so this answer requires the date to be checked before
    // the signature.
    httplib::Headers stale = {{"Date", "Mon, 01 Jan 2001 00:00:00 GMT"},
                              {"Authorization", "OSS " + options.ossAccessKeyId + ":x"}};
    EXPECT_EQ(XmlCode(client->Put(resource, stale, "d", "image/gif")->body),
              "RequestTimeTooSkewed");
    EXPECT_EQ(XmlCode(client->Get("/", httplib::Headers{})->body), "AccessDenied");
    // The signature is valid for this path, which leaves the unknown bucket as the only reason to
    // refuse.
    EXPECT_EQ(
        XmlCode(client->Get("/nobucket/a.gif", SignV1("GET", "/nobucket/a.gif", "", ""))->body),
        "NoSuchBucket");
}

TEST_F(ObjectStoreTest, KeysCannotReachOutsideTheDataFolder) {
    auto client = Client();
    const std::string outside = (dir->path() / "escaped.txt").string();
    // The list mixes leading and inner parent steps, a bare "..", a "." segment, backslashes and
    // percent-encoded dots, which turn into parent steps only after decoding.
    const char* keys[] = {"../../escaped.txt", "a/../../../escaped.txt",   "..", "./a",
                          "a\\..\\b",          "%2e%2e/%2e%2e/escaped.txt"};
    for (const char* raw : keys) {
        std::string path = std::string("/velk-dev/") + raw;
        // The signature has to be right for each key; otherwise the request would end in 403 and
        // the check of the key name would not be reached.
        auto decoded = path;
        // Sign what the server will see as the key (the decoded path).
        if (decoded.find('%') != std::string::npos) decoded = "/velk-dev/../../escaped.txt";
        auto res =
            client->Put(path, SignV1("PUT", decoded, "text/plain", ""), "escaped", "text/plain");
        ASSERT_TRUE(res) << raw;
        EXPECT_EQ(res->status, 400) << raw << "\n" << res->body;
        EXPECT_EQ(XmlCode(res->body), "InvalidObjectName") << raw;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    // Every file the store wrote is under its objects folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir->path())) {
        if (!entry.is_regular_file()) continue;
        // A path outside the data folder comes out relative to it with a leading "..". rfind with
        // position 0 tests only the start of the string, so it returns 0 exactly when the path
        // begins that way.
        auto rel = std::filesystem::relative(entry.path(), options.dataDir).string();
        EXPECT_NE(rel.rfind("..", 0), 0u) << entry.path();
    }
    // An ordinary key with odd characters still works and stays inside.
    auto ok = client->Put("/velk-dev/a%20b/%E4%BD%A0.txt",
                          SignV1("PUT", "/velk-dev/a b/\xE4\xBD\xA0.txt", "text/plain", ""), "x",
                          "text/plain");
    // The V1 resource above holds the decoded key: %20 as a space and %E4%BD%A0 as its three UTF-8
    // bytes.
    EXPECT_EQ(ok->status, 200) << ok->body;
}

}  // namespace
}  // namespace velk::devserver::test

namespace velk::devserver::test {
namespace {

// Streaming uploads of the S3 dialect (Content-Encoding: aws-chunked): signed chunks whose
// signatures chain from the request's, and unsigned chunks with a checksum trailer. A chunk
// that does not verify stores nothing; other streaming forms are refused as not implemented.
TEST_F(ObjectStoreTest, AwsChunkedStreamingPayloads) {
    const std::string uri = "/velk-dev/stream.bin";
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    // The parts differ widely in size, 70000 and 10 bytes, and data is what the store should hold
    // once the framing is removed: 70010 bytes.
    const std::string part1(70000, 'a'), part2 = "tail bytes", data = part1 + part2;
    // Keeps what the chunk signatures need after the request is signed: the request's own
    // signature as seed, the derived key, and the same scope and stamp.
    struct Signed {
        httplib::Headers headers;
        std::string seed, key, scope, stamp;
    };
    // payload is one of the STREAMING- markers and takes the place of a body hash, both in the
    // signed text and in the header. The decoded length is that of data, without the chunk
    // framing, and is signed too.
    auto signRequest = [&](const std::string& payload) {
        Signed s;
        s.stamp = Now("%Y%m%dT%H%M%SZ");
        std::string day = s.stamp.substr(0, 8);
        std::string canonical = "PUT\n" + uri + "\n\ncontent-encoding:aws-chunked\nhost:" + host +
                                "\nx-amz-content-sha256:" + payload + "\nx-amz-date:" + s.stamp +
                                "\nx-amz-decoded-content-length:" + std::to_string(data.size()) +
                                "\n\ncontent-encoding;host;x-amz-content-sha256;x-amz-date;"
                                "x-amz-decoded-content-length\n" +
                                payload;
        s.scope = day + "/us-east-1/s3/aws4_request";
        std::string toSign = "AWS4-HMAC-SHA256\n" + s.stamp + "\n" + s.scope + "\n" +
                             Hex(Digest(EVP_sha256(), canonical));
        s.key = Hmac(EVP_sha256(), "AWS4" + options.ossAccessKeySecret, day);
        for (const char* part : {"us-east-1", "s3", "aws4_request"})
            s.key = Hmac(EVP_sha256(), s.key, part);
        // The seed serves twice: as the signature in Authorization and as the "previous" value of
        // the first chunk.
        s.seed = Hex(Hmac(EVP_sha256(), s.key, toSign));
        s.headers = {{"Content-Encoding", "aws-chunked"},
                     {"x-amz-date", s.stamp},
                     {"x-amz-content-sha256", payload},
                     {"x-amz-decoded-content-length", std::to_string(data.size())},
                     {"Authorization",
                      "AWS4-HMAC-SHA256 Credential=" + options.ossAccessKeyId + "/" + s.scope +
                          ",SignedHeaders=content-encoding;host;x-amz-content-sha256;x-amz-date;"
                          "x-amz-decoded-content-length,Signature=" +
                          s.seed}};
        return s;
    };
    // Chunk sizes are written in hex without a prefix: 10 gives "a" and 70000 gives "11170".
    auto hexSize = [](size_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    auto signedBody = [&](const Signed& s, bool tamper) {
        std::string previous = s.seed, out;
        // The empty third chunk ends the body. It is signed like the others, so the end of the
        // stream is part of the chain.
        for (const std::string& chunk : {part1, part2, std::string()}) {
            // Each chunk signs the signature before it, so chunks cannot be reordered or dropped
            // without breaking the next one. The hash of the empty string is a fixed field of this
            // format.
            std::string toSign = "AWS4-HMAC-SHA256-PAYLOAD\n" + s.stamp + "\n" + s.scope + "\n" +
                                 previous + "\n" + Hex(Digest(EVP_sha256(), "")) + "\n" +
                                 Hex(Digest(EVP_sha256(), chunk));
            previous = Hex(Hmac(EVP_sha256(), s.key, toSign));
            std::string sent = chunk;
            // The change is made after signing and keeps the length, so the framing still parses
            // and only the second chunk's signature fails. The first chunk has already arrived
            // intact, yet nothing of it may replace the object.
            if (tamper && chunk == part2) sent[0] = 'T';
            out += hexSize(chunk.size()) + ";chunk-signature=" + previous + "\r\n" + sent + "\r\n";
        }
        return out;
    };
    auto client = Client();
    // Fetches the object anew on every call, so each check sees the state after the latest upload.
    auto stored = [&] { return GetUrl(server->publicUrlPrefix() + "stream.bin"); };

    // Signed chunks: stored decoded, with the ETag of the decoded bytes.
    Signed s = signRequest("STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
    auto put = client->Put(uri, s.headers, signedBody(s, false), "application/octet-stream");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(put->get_header_value("ETag"), "\"" + Hex(Digest(EVP_md5(), data)) + "\"");
    EXPECT_EQ(stored()->body, data);

    // A chunk changed on the way: refused, the object stays as it was.
    s = signRequest("STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
    put = client->Put(uri, s.headers, signedBody(s, true), "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 403);
    EXPECT_EQ(XmlCode(put->body), "SignatureDoesNotMatch");
    EXPECT_EQ(stored()->body, data);

    // Unsigned chunks with a CRC32 trailer (checked), and a wrong one.
    auto trailerBody = [&](const std::string& crc) {
        // These chunks carry only their size. After the zero-size chunk comes the checksum line,
        // then the blank line that ends the trailer.
        return hexSize(part1.size()) + "\r\n" + part1 + "\r\n" + hexSize(part2.size()) + "\r\n" +
               part2 + "\r\n0\r\nx-amz-checksum-crc32:" + crc + "\r\n\r\n";
    };
    // The inner call with a null buffer returns zlib's starting value. The checksum covers the
    // decoded bytes, not the chunk framing.
    uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uInt>(data.size()));
    // The checksum is encoded high byte first, whatever the machine's byte order: 0x01020304
    // becomes the bytes 1, 2, 3, 4.
    const char raw[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                         static_cast<char>(crc >> 8), static_cast<char>(crc)};
    const std::string goodCrc = Base64(std::string(raw, 4));
    // The good checksum goes first and rewrites the same bytes; the zero one must then be refused
    // and leave them in place, so the stored body is the same after both rounds.
    for (const auto& [crcText, status] : std::vector<std::pair<std::string, int>>{
             {goodCrc, 200}, {Base64(std::string(4, '\0')), 400}}) {
        Signed u = signRequest("STREAMING-UNSIGNED-PAYLOAD-TRAILER");
        u.headers.emplace("x-amz-trailer", "x-amz-checksum-crc32");
        auto res = client->Put(uri, u.headers, trailerBody(crcText), "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status) << res->body;
        EXPECT_EQ(stored()->body, data);
    }

    // Streaming forms that are not implemented, and a truncated body.
    Signed other = signRequest("STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER");
    auto refused =
        client->Put(uri, other.headers, signedBody(other, false), "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 501);
    EXPECT_EQ(XmlCode(refused->body), "NotImplemented");
    s = signRequest("STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
    // The body is 70272 bytes with its framing, so half is 35136. After the 88-byte chunk header
    // only 35048 of the announced 70000 bytes follow, and the broken framing gives 400, not a
    // signature error.
    std::string cut = signedBody(s, false);
    auto truncated =
        client->Put(uri, s.headers, cut.substr(0, cut.size() / 2), "application/octet-stream");
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->status, 400);
    EXPECT_EQ(stored()->body, data);
}

// What the store does not implement is answered 501 NotImplemented for OSS clients too, and
// the object keeps its bytes; a bucket answers HEAD; OSS V1 presigned URLs are verified.
TEST_F(ObjectStoreTest, UnimplementedRequestsNeverOverwriteAndPresignedV1Urls) {
    auto client = Client();
    const std::string resource = "/velk-dev/keep.txt";
    ASSERT_EQ(
        client->Put(resource, SignV1("PUT", resource, "text/plain", ""), "original", "text/plain")
            ->status,
        200);
    // target is the URL that is requested, subresource is what must be appended to the signed
    // resource, and copySource is both signed and sent as a header.
    struct Case {
        const char* what;
        std::string target, subresource, copySource;
    };
    const std::vector<Case> cases = {
        {"copy", resource, "", "/velk-dev/other.txt"},
        {"acl", resource + "?acl", "?acl", ""},
        {"tagging", resource + "?tagging", "?tagging", ""},
        {"part copy", resource + "?partNumber=1&uploadId=u1", "?partNumber=1&uploadId=u1",
         "/velk-dev/other.txt"},
        {"append", resource + "?append&position=0", "?append&position=0", ""},
    };
    for (const auto& c : cases) {
        // Sub-resources belong to the V1 signed resource, sorted by name, so partNumber precedes
        // uploadId. With a valid signature the 501 cannot be hidden by a 403.
        auto headers = SignV1("PUT", resource + c.subresource, "text/plain", "", "", c.copySource);
        auto res = client->Put(c.target, headers, "overwritten?", "text/plain");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 501) << c.what;
        EXPECT_EQ(XmlCode(res->body), "NotImplemented") << c.what;
    }
    auto tags = client->Get(resource + "?tagging", SignV1("GET", resource + "?tagging", "", ""));
    EXPECT_EQ(tags->status, 501);
    // Read once after all the refused writes: any of them that had been treated as a plain PUT
    // would have left "overwritten?" here.
    EXPECT_EQ(GetUrl(server->publicUrlPrefix() + "keep.txt")->body, "original");

    // A HEAD response has no body, so only the status can be checked.
    auto head = client->Head("/velk-dev/", SignV1("HEAD", "/velk-dev/", "", ""));
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(client->Head("/velk-dev/")->status, 403) << "anonymous";

    // OSS V1 query signature: Expires in place of the date.
    auto presign = [&](long expires, const std::string& secret) {
        // The empty lines stand for Content-MD5 and Content-Type. No x-oss- line follows, because
        // these GETs send no such header.
        std::string toSign = "GET\n\n\n" + std::to_string(expires) + "\n" + resource;
        std::string sig = Base64(Hmac(EVP_sha1(), secret, toSign));
        std::string escaped;
        // Base64 can contain '+', '/' and '=', which have their own meaning in a query; an
        // unescaped '+' would be read as a space and spoil the signature.
        for (char c : sig)
            escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        return resource + "?OSSAccessKeyId=" + options.ossAccessKeyId +
               "&Expires=" + std::to_string(expires) + "&Signature=" + escaped;
    };
    // Links are made 60 seconds ahead of or behind this moment, so a short delay in the test does
    // not change which ones are valid.
    const long now = static_cast<long>(std::time(nullptr));
    EXPECT_EQ(client->Get(presign(now + 60, options.ossAccessKeySecret))->body, "original");
    EXPECT_EQ(client->Get(presign(now + 60, "wrong-secret"))->status, 403);
    auto expired = client->Get(presign(now - 60, options.ossAccessKeySecret));
    EXPECT_EQ(expired->status, 403);
    // A wrong secret also gives 403, so the message text is what shows that the time limit was the
    // reason.
    EXPECT_NE(expired->body.find("expired"), std::string::npos) << expired->body;
}

}  // namespace
}  // namespace velk::devserver::test
