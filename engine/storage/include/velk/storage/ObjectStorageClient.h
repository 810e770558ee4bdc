#pragma once
// Object-storage client: put, get, delete and list objects of a bucket and list the account's
// buckets, each request signed (see RequestSigner.h). Every call is one blocking transfer on its
// own handle, so one client may be shared by several worker threads; nothing here touches the
// frame loop. Credentials are never written to a log or into a result.
//
//   velk::storage::ObjectStorageClient client({.endpoint = "https://oss-cn-hangzhou.aliyuncs.com",
//                                               .credentials = {id, secret},
//                                               .region = "cn-hangzhou"});
//   auto put = client.PutObject("bucket", "Avatar/Gif/a.gif", bytes, {.contentType = "image/gif"});
//   if (!put.ok()) ... put.Describe()
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/net/NetError.h"
#include "velk/storage/RequestSigner.h"

namespace velk::storage {

struct ClientConfig {
    /// Scheme and authority of the service ("https://oss-cn-hangzhou.aliyuncs.com",
    /// "http://127.0.0.1:8080"). A bare host name means https.
    std::string endpoint;
    Credentials credentials;
    /// Region of the V4 credential scope ("cn-hangzhou").
    std::string region;
    SignatureVersion signature = SignatureVersion::OssV4;
    /// Bucket in the path ("/bucket/key") rather than in the host name ("bucket.endpoint").
    /// Loopback and IP endpoints always use the path.
    bool pathStyle = false;
    /// PEM file of extra trusted CAs, added to the system store; "" for none.
    std::string caFile;
    int connectTimeoutSeconds = 15;
    /// Bound on a whole transfer; 0 waits for ever.
    int timeoutSeconds = 300;
    /// Bound on a downloaded object or listing.
    size_t maxResponseBytes = size_t{512} << 20;
};

/// Outcome of one request. A transport failure (a request that cannot be made, no connection,
/// TLS, time-out, an oversized or unreadable reply) is `transport`, by kind, with its text, and
/// leaves `status` 0 unless a reply was read; a service refusal carries its HTTP status and the
/// error document's fields.
struct StorageResult {
    net::NetError transport;
    long status = 0;
    std::string errorCode;  // e.g. "SignatureDoesNotMatch", "InvalidDigest", "NoSuchKey"
    std::string errorMessage;
    std::string requestId;
    std::string etag;  // without quotes

    bool ok() const { return !transport.failed() && status >= 200 && status < 300; }
    /// "403 SignatureDoesNotMatch: message" / "transport: text" / "200".
    std::string Describe() const;
};

struct PutObjectOptions {
    std::string contentType = "application/octet-stream";
    /// Base64 MD5 of the content as the caller knows it; computed from the bytes when empty.
    /// The service refuses the object when it does not match what arrived.
    std::string contentMd5;
    /// Called on the calling thread while the body goes out (bytes sent, bytes in total).
    std::function<void(uint64_t sent, uint64_t total)> onProgress;
    /// Asked on the calling thread while the transfer runs; true cancels it (transport
    /// failure of kind Aborted).
    std::function<bool()> cancelled;
    /// Seconds without a byte moving either way after which the transfer fails as a time-out
    /// (a slow link that keeps moving is no failure); 0: only the client's bound on a transfer.
    int stallTimeoutSeconds = 0;
};

struct GetObjectResult : StorageResult {
    std::string content;
    std::string contentType;
    uint64_t contentLength = 0;
};

struct ObjectSummary {
    std::string key;
    uint64_t size = 0;
    std::string etag;
    std::string lastModified;
};

struct ListObjectsOptions {
    std::string prefix;
    std::string marker;
    std::string delimiter;
    int maxKeys = 100;  // 1..1000
};

struct ListObjectsResult : StorageResult {
    std::vector<ObjectSummary> objects;
    std::vector<std::string> commonPrefixes;
    bool truncated = false;
    std::string nextMarker;
};

struct ListBucketsResult : StorageResult {
    std::vector<std::string> buckets;
};

/// A part of a multipart upload as the service holds it.
struct UploadedPart {
    int number = 0;
    std::string etag;  // without quotes
    uint64_t size = 0;
};

struct ListPartsResult : StorageResult {
    std::vector<UploadedPart> parts;  // every part, in ascending order
};

/// Uploads in parts (PutObjectInParts).
struct MultipartOptions {
    std::string contentType = "application/octet-stream";
    /// Bytes per part (the last one may be smaller); at least 5 MiB, the services' minimum.
    size_t partBytes = size_t{5} << 20;
    /// Tries of each part; a failed part waits 1 s, 2 s, ... before the next try.
    int partTries = 3;
    /// An upload begun earlier (by a run that was cut short) to go on with: the parts it
    /// already holds with the right size and digest are not sent again. "" starts a new one.
    std::string resumeUploadId;
    /// Called with the upload's id as soon as it exists (so that the caller can keep it and go
    /// on after a restart), and with "" once it has ended (completed or aborted).
    std::function<void(const std::string& uploadId)> onUploadId;
    /// Progress over the whole content, cancellation and stall time-out of each part's
    /// transfer, as for PutObject.
    std::function<void(uint64_t sent, uint64_t total)> onProgress;
    std::function<bool()> cancelled;
    int stallTimeoutSeconds = 0;
    /// Called before each retry of a part (part number, try that failed, its outcome).
    std::function<void(int part, int attempt, const StorageResult& failed)> onRetry;
};

struct MultipartResult : StorageResult {
    int partsSent = 0;    // parts sent in this call (tries not counted)
    int partsReused = 0;  // parts the resumed upload already held
    /// True when the upload was given up on and aborted (nothing of it stays).
    bool aborted = false;
};

class ObjectStorageClient {
public:
    explicit ObjectStorageClient(ClientConfig config);

    StorageResult PutObject(const std::string& bucket, const std::string& key,
                            std::string_view content, const PutObjectOptions& options = {}) const;
    GetObjectResult GetObject(const std::string& bucket, const std::string& key) const;
    StorageResult DeleteObject(const std::string& bucket, const std::string& key) const;
    ListObjectsResult ListObjects(const std::string& bucket,
                                  const ListObjectsOptions& options = {}) const;
    ListBucketsResult ListBuckets() const;

    // Multipart uploads: the object appears only once the upload is completed.
    StorageResult CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                        const std::string& contentType,
                                        std::string* uploadId) const;
    /// One part (1..10000); the result's etag is the part's.
    StorageResult UploadPart(const std::string& bucket, const std::string& key,
                             const std::string& uploadId, int partNumber, std::string_view content,
                             const PutObjectOptions& options = {}) const;
    ListPartsResult ListParts(const std::string& bucket, const std::string& key,
                              const std::string& uploadId) const;
    StorageResult CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                          const std::string& uploadId,
                                          const std::vector<UploadedPart>& parts) const;
    StorageResult AbortMultipartUpload(const std::string& bucket, const std::string& key,
                                       const std::string& uploadId) const;
    /// Uploads `content` in parts: creates the upload (or goes on with options.resumeUploadId),
    /// sends each part not yet held with its retries, completes it; when a part still fails
    /// after its tries (or the transfer is cancelled) the upload is aborted, so nothing of it
    /// is left. A resumed upload the service no longer knows starts again.
    MultipartResult PutObjectInParts(const std::string& bucket, const std::string& key,
                                     std::string_view content,
                                     const MultipartOptions& options = {}) const;

    /// Public address of an object under a URL prefix ending in "/": prefix + encoded key.
    static std::string PublicUrl(const std::string& prefix, const std::string& key);

    const ClientConfig& config() const { return _config; }

private:
    ClientConfig _config;
};

}  // namespace velk::storage
