#pragma once
// Header signatures of object-storage requests. Three schemes:
//   OssV1  Authorization "OSS id:base64(HMAC-SHA1(secret, string to sign))" with a Date header;
//          the string to sign is VERB, Content-MD5, Content-Type, Date, the x-oss-* headers
//          (lower case, sorted) and the canonical resource "/bucket/key[?sub-resources]".
//   OssV4  Authorization "OSS4-HMAC-SHA256 Credential=id/day/region/oss/aliyun_v4_request,
//          AdditionalHeaders=host,Signature=hex" with x-oss-date and x-oss-content-sha256.
//   S3V4   Authorization "AWS4-HMAC-SHA256 Credential=id/day/region/s3/aws4_request,
//          SignedHeaders=...,Signature=hex" with x-amz-date and x-amz-content-sha256.
// Signing is a pure function of the request, the credentials and the time, so it is testable
// with fixed inputs. The secret never leaves the signer: only the derived signature does.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace velk::storage {

enum class SignatureVersion { OssV1, OssV4, S3V4 };

struct Credentials {
    std::string accessKeyId;
    std::string accessKeySecret;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// A request as it will go on the wire, before signing.
struct SignableRequest {
    std::string method;  // "PUT", "GET", ...
    std::string host;    // the Host header value exactly as sent ("bucket.endpoint", "h:port")
    std::string bucket;  // "" for service-level requests (list buckets)
    std::string key;     // object key, not encoded; "" for bucket-level requests
    /// The request path exactly as sent (percent-encoded), e.g. "/bucket/a%20b.gif".
    std::string path;
    /// Query parameters, not encoded (a parameter without value has an empty value).
    std::vector<std::pair<std::string, std::string>> query;
    /// Headers to send (Content-Type, Content-MD5, x-oss-*/x-amz-* metadata, ...).
    HeaderList headers;
    /// Lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD" (V4 schemes only).
    std::string payloadHash;
};

/// Signs `request` in `version`: returns the headers to add (Date or x-*-date, the payload hash
/// header for V4, Authorization). `region` is used by the V4 schemes.
HeaderList SignRequest(const SignableRequest& request, SignatureVersion version,
                       const Credentials& credentials, const std::string& region, std::time_t now);

}  // namespace velk::storage
