// Signatures with fixed inputs: the published S3 example request, and the shape of the headers
// each scheme adds.
#include <gtest/gtest.h>

#include "velk/storage/Digest.h"
#include "velk/storage/RequestSigner.h"

namespace velk::storage {
namespace {

std::string Find(const HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

TEST(RequestSignerTest, S3ExampleGetObjectWithRange) {
    // 2013-05-24T00:00:00Z, the documented example credentials and request.
    SignableRequest r;
    r.method = "GET";
    r.host = "examplebucket.s3.amazonaws.com";
    r.bucket = "examplebucket";
    r.key = "test.txt";
    r.path = "/test.txt";
    r.headers = {{"Range", "bytes=0-9"}};
    r.payloadHash = HexLower(Sha256(""));
    auto headers = SignRequest(r, SignatureVersion::S3V4,
                               {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
                               "us-east-1", 1369353600);
    EXPECT_EQ(Find(headers, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(Find(headers, "x-amz-content-sha256"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Find(headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(RequestSignerTest, EachSchemeAddsItsDateAndAuthorizationWithoutTheSecret) {
    SignableRequest r;
    r.method = "PUT";
    r.host = "127.0.0.1:9000";
    r.bucket = "velk-dev";
    r.key = "Avatar/a b.gif";
    r.path = "/velk-dev/Avatar/a%20b.gif";
    r.headers = {{"Content-Type", "image/gif"}, {"Content-MD5", "XUFAKrxLKna5cZ2REBfFkg=="}};
    r.payloadHash = "UNSIGNED-PAYLOAD";
    const Credentials c{"LTAIexampleKeyId00000001", "exampleSecretThatMustNotLeak01"};
    struct Case {
        SignatureVersion version;
        const char* dateHeader;
        const char* authPrefix;
    };
    const Case cases[] = {
        {SignatureVersion::OssV1, "Date", "OSS LTAIexampleKeyId00000001:"},
        {SignatureVersion::OssV4, "x-oss-date",
         "OSS4-HMAC-SHA256 Credential=LTAIexampleKeyId00000001/20260101/cn-hangzhou/oss/"
         "aliyun_v4_request,AdditionalHeaders=host,Signature="},
        {SignatureVersion::S3V4, "x-amz-date",
         "AWS4-HMAC-SHA256 Credential=LTAIexampleKeyId00000001/20260101/cn-hangzhou/s3/"
         "aws4_request,SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;"
         "x-amz-date,Signature="},
    };
    for (const auto& c2 : cases) {
        auto headers = SignRequest(r, c2.version, c, "cn-hangzhou", 1767225600);  // 2026-01-01
        const std::string auth = Find(headers, "Authorization");
        EXPECT_EQ(auth.rfind(c2.authPrefix, 0), 0u) << auth;
        EXPECT_FALSE(Find(headers, c2.dateHeader).empty()) << c2.dateHeader;
        for (const auto& [name, value] : headers)
            EXPECT_EQ(value.find(c.accessKeySecret), std::string::npos) << name;
    }
    EXPECT_EQ(Find(SignRequest(r, SignatureVersion::OssV1, c, "", 1767225600), "Date"),
              "Thu, 01 Jan 2026 00:00:00 GMT");
}

}  // namespace
}  // namespace velk::storage
