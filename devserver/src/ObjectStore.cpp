// OSS-style object store: put, get, head, delete and list objects, list buckets. Requests are
// authenticated by header signatures (OSS V1 "OSS id:sig", OSS V4 "OSS4-HMAC-SHA256", and the
// S3 SigV4 dialect "AWS4-HMAC-SHA256"); anonymous reads are allowed when the bucket is public.
// Objects live in dataDir/objects/<bucket>/ under the SHA-256 of their key, so no key, however
// it is written, names a path of its own; the metadata is in SQLite.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Crypto.h"
#include "State.h"

namespace velk::devserver {

namespace fs = std::filesystem;

namespace {

std::string XmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

HttpResponse OssError(int status, const std::string& code, const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::string id = crypto::RandomHex(12);
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" +
                       XmlEscape(code) + "</Code>\n  <Message>" + XmlEscape(message) +
                       "</Message>\n  <RequestId>" + id +
                       "</RequestId>\n  <HostId>127.0.0.1</HostId>\n";
    for (const auto& [name, value] : extra)
        body += "  <" + name + ">" + XmlEscape(value) + "</" + name + ">\n";
    body += "</Error>\n";
    HttpResponse reply = HttpResponse::Text(status, "application/xml", body);
    reply.SetHeader("x-oss-request-id", id);
    return reply;
}

std::string Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<time_t> ParseTime(const std::string& text, const char* format) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (!end || *end != '\0') return std::nullopt;
    return timegm(&tm);
}

// Object keys: 1..1023 bytes, no leading '/', no '\', no control characters, and no "." or ".."
// segment (keys that would read as a path walking out of its folder are refused outright).
bool IsValidKey(const std::string& key) {
    if (key.empty() || key.size() > 1023 || key.front() == '/') return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    for (const auto& segment : Split(key, '/'))
        if (segment == "." || segment == "..") return false;
    return true;
}

// Sub-resources that take part in the V1 canonical resource.
const std::set<std::string>& SignedSubresources() {
    static const std::set<std::string> names = {"acl",
                                                "append",
                                                "bucketInfo",
                                                "cname",
                                                "comp",
                                                "cors",
                                                "delete",
                                                "lifecycle",
                                                "location",
                                                "logging",
                                                "objectMeta",
                                                "partNumber",
                                                "position",
                                                "qos",
                                                "referer",
                                                "replication",
                                                "response-cache-control",
                                                "response-content-disposition",
                                                "response-content-encoding",
                                                "response-content-language",
                                                "response-content-type",
                                                "response-expires",
                                                "security-token",
                                                "stat",
                                                "symlink",
                                                "tagging",
                                                "uploadId",
                                                "uploads",
                                                "versionId",
                                                "versioning",
                                                "versions",
                                                "website",
                                                "x-oss-process"};
    return names;
}

struct Target {
    std::string bucket;
    std::string key;
};

}  // namespace

bool State::IsObjectStoreRequest(const HttpRequest&) const {
    return true;
}

HttpResponse State::HandleObjectStore(const HttpRequest& request) {
    // Bucket from a virtual-hosted name ("bucket.host:port") or from the first path segment.
    Target target;
    std::string host = request.Header("Host");
    host = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
    std::string firstLabel = host.substr(0, host.find('.'));
    bool virtualHosted = host.find('.') != std::string::npos &&
                         std::find(options.buckets.begin(), options.buckets.end(), firstLabel) !=
                             options.buckets.end();
    if (virtualHosted) {
        target.bucket = firstLabel;
        target.key = request.path.size() > 1 ? request.path.substr(1) : "";
    } else if (request.path.size() > 1) {
        std::string rest = request.path.substr(1);
        size_t slash = rest.find('/');
        target.bucket = rest.substr(0, slash);
        target.key = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    auto queryPairs =
        ParseUrlEncoded(request.query).value_or(std::vector<std::pair<std::string, std::string>>{});

    // ---- authentication
    const std::string authorization = request.Header("Authorization");
    const std::string& id = options.ossAccessKeyId;
    const std::string& secret = options.ossAccessKeySecret;
    bool anonymous = authorization.empty();
    if (!anonymous) {
        std::string bodyHash = request.Header("x-oss-content-sha256");
        if (bodyHash.empty()) bodyHash = request.Header("x-amz-content-sha256");
        if (authorization.rfind("OSS ", 0) == 0) {
            std::string credential = authorization.substr(4);
            size_t colon = credential.rfind(':');
            if (colon == std::string::npos)
                return OssError(400, "InvalidArgument", "Authorization header is malformed.");
            std::string givenId = credential.substr(0, colon),
                        givenSignature = credential.substr(colon + 1);
            if (givenId != id)
                return OssError(
                    403, "InvalidAccessKeyId",
                    "The OSS Access Key Id you provided does not exist in our records.");
            std::string date = request.Header("Date");
            auto when = ParseTime(date, "%a, %d %b %Y %H:%M:%S GMT");
            if (!when)
                return OssError(403, "AccessDenied", "OSS authentication requires a valid Date.");
            if (std::abs(static_cast<long>(std::time(nullptr) - *when)) > 15 * 60)
                return OssError(
                    403, "RequestTimeTooSkewed",
                    "The difference between the request time and the current time is too large.");
            std::vector<std::pair<std::string, std::string>> ossHeaders;
            for (const auto& [name, value] : request.headers) {
                std::string lower = ToLower(name);
                if (lower.rfind("x-oss-", 0) == 0) ossHeaders.emplace_back(lower, Trim(value));
            }
            std::stable_sort(ossHeaders.begin(), ossHeaders.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::string resource = "/";
            if (!target.bucket.empty()) resource += target.bucket + "/" + target.key;
            std::vector<std::pair<std::string, std::string>> subresources;
            for (const auto& pair : queryPairs)
                if (SignedSubresources().count(pair.first)) subresources.push_back(pair);
            std::sort(subresources.begin(), subresources.end());
            for (size_t i = 0; i < subresources.size(); ++i) {
                resource += (i == 0 ? "?" : "&") + subresources[i].first;
                if (!subresources[i].second.empty()) resource += "=" + subresources[i].second;
            }
            std::string stringToSign = request.method + "\n" + request.Header("Content-MD5") +
                                       "\n" + request.Header("Content-Type") + "\n" + date + "\n";
            for (const auto& [name, value] : ossHeaders) stringToSign += name + ":" + value + "\n";
            stringToSign += resource;
            std::string expected = crypto::Base64(crypto::HmacSha1(secret, stringToSign));
            if (!crypto::ConstantTimeEquals(expected, givenSignature))
                return OssError(403, "SignatureDoesNotMatch",
                                "The request signature we calculated does not match the signature "
                                "you provided.",
                                {{"OSSAccessKeyId", id}, {"StringToSign", stringToSign}});
        } else if (authorization.rfind("OSS4-HMAC-SHA256 ", 0) == 0 ||
                   authorization.rfind("AWS4-HMAC-SHA256 ", 0) == 0) {
            const bool s3 = authorization[0] == 'A';
            const std::string algorithm = s3 ? "AWS4-HMAC-SHA256" : "OSS4-HMAC-SHA256";
            std::map<std::string, std::string> parts;
            for (const auto& item : Split(authorization.substr(algorithm.size() + 1), ',')) {
                std::string trimmed = Trim(item);
                size_t eq = trimmed.find('=');
                if (eq != std::string::npos) parts[trimmed.substr(0, eq)] = trimmed.substr(eq + 1);
            }
            auto scope = Split(parts["Credential"], '/');
            const std::string service = s3 ? "s3" : "oss",
                              terminator = s3 ? "aws4_request" : "aliyun_v4_request";
            if (scope.size() != 5 || scope[3] != service || scope[4] != terminator ||
                parts["Signature"].empty())
                return OssError(400, "InvalidArgument", "Authorization header is malformed.");
            if (scope[0] != id)
                return OssError(
                    403, "InvalidAccessKeyId",
                    "The OSS Access Key Id you provided does not exist in our records.");
            std::string stamp = request.Header(s3 ? "x-amz-date" : "x-oss-date");
            auto when = ParseTime(stamp, "%Y%m%dT%H%M%SZ");
            if (!when || stamp.substr(0, 8) != scope[1])
                return OssError(
                    403, "AccessDenied",
                    "The request needs a valid date header matching its credential scope.");
            if (std::abs(static_cast<long>(std::time(nullptr) - *when)) > 15 * 60)
                return OssError(
                    403, "RequestTimeTooSkewed",
                    "The difference between the request time and the current time is too large.");
            if (bodyHash.empty())
                return OssError(400, "InvalidArgument", "The payload hash header is required.");
            // Headers that are signed: S3 names them all; OSS signs content-type, content-md5
            // and every x-oss-* header, plus the AdditionalHeaders it lists.
            std::set<std::string> signedNames;
            for (const auto& name : Split(parts[s3 ? "SignedHeaders" : "AdditionalHeaders"], ';'))
                if (!name.empty()) signedNames.insert(ToLower(name));
            std::map<std::string, std::string> canonical;
            for (const auto& [name, value] : request.headers) {
                std::string lower = ToLower(name);
                bool include = signedNames.count(lower) ||
                               (!s3 && (lower == "content-type" || lower == "content-md5" ||
                                        lower.rfind("x-oss-", 0) == 0));
                if (!include) continue;
                auto& slot = canonical[lower];
                slot = slot.empty() ? Trim(value) : slot + "," + Trim(value);
            }
            for (const auto& name : signedNames)
                if (!canonical.count(name))
                    return OssError(400, "InvalidArgument",
                                    "Signed header " + name + " is missing.");
            std::vector<std::pair<std::string, std::string>> query;
            for (const auto& [k, v] : queryPairs)
                query.emplace_back(UrlEncode(k, false), UrlEncode(v, false));
            std::sort(query.begin(), query.end());
            std::string canonicalQuery;
            for (const auto& [k, v] : query) {
                if (!canonicalQuery.empty()) canonicalQuery += "&";
                canonicalQuery += k;
                if (!s3 && v.empty()) continue;
                canonicalQuery += "=" + v;
            }
            std::string uri;
            if (s3) {
                uri = UrlEncode(request.path, true);
            } else {
                uri = "/";
                if (!target.bucket.empty())
                    uri += target.bucket + "/" + UrlEncode(target.key, true);
            }
            std::string canonicalRequest =
                request.method + "\n" + uri + "\n" + canonicalQuery + "\n";
            for (const auto& [name, value] : canonical)
                canonicalRequest += name + ":" + value + "\n";
            canonicalRequest += "\n";
            std::string nameList;
            for (const auto& name : signedNames) nameList += (nameList.empty() ? "" : ";") + name;
            canonicalRequest += nameList + "\n" + bodyHash;
            std::string scopeText = scope[1] + "/" + scope[2] + "/" + service + "/" + terminator;
            std::string stringToSign = algorithm + "\n" + stamp + "\n" + scopeText + "\n" +
                                       crypto::Hex(crypto::Sha256(canonicalRequest));
            std::string key = crypto::HmacSha256((s3 ? "AWS4" : "aliyun_v4") + secret, scope[1]);
            key = crypto::HmacSha256(key, scope[2]);
            key = crypto::HmacSha256(key, service);
            key = crypto::HmacSha256(key, terminator);
            std::string expected = crypto::Hex(crypto::HmacSha256(key, stringToSign));
            if (!crypto::ConstantTimeEquals(expected, ToLower(parts["Signature"])))
                return OssError(403, "SignatureDoesNotMatch",
                                "The request signature we calculated does not match the signature "
                                "you provided.",
                                {{"OSSAccessKeyId", id},
                                 {"CanonicalRequest", canonicalRequest},
                                 {"StringToSign", stringToSign}});
        } else {
            return OssError(400, "InvalidArgument", "Unsupported Authorization type.");
        }
        if (!bodyHash.empty() && bodyHash != "UNSIGNED-PAYLOAD" &&
            !crypto::ConstantTimeEquals(ToLower(bodyHash),
                                        crypto::Hex(crypto::Sha256(request.body))))
            return OssError(400, "InvalidDigest",
                            "The provided payload hash does not match the request body.");
    }

    // ---- content checks
    std::string md5 = request.Header("Content-MD5");
    if (request.HasHeader("Content-MD5")) {
        std::string digest;
        if (!crypto::Base64Decode(md5, &digest) || digest.size() != 16)
            return OssError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
        if (!crypto::ConstantTimeEquals(digest, crypto::Md5(request.body)))
            return OssError(400, "InvalidDigest",
                            "The Content-MD5 you specified did not match what was received.");
    }

    // ---- service level: list buckets
    if (target.bucket.empty()) {
        if (request.method != "GET")
            return OssError(405, "MethodNotAllowed",
                            "The specified method is not allowed against this resource.");
        if (anonymous)
            return OssError(403, "AccessDenied",
                            "Anonymous access is forbidden for this operation.");
        std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListAllMyBucketsResult>\n  <Owner>\n    "
            "<ID>devserver</ID>\n"
            "    <DisplayName>devserver</DisplayName>\n  </Owner>\n  <Buckets>\n";
        for (const auto& bucket : options.buckets)
            body +=
                "    <Bucket>\n      <CreationDate>2026-01-01T00:00:00.000Z</CreationDate>\n      "
                "<ExtranetEndpoint>127.0.0.1</ExtranetEndpoint>\n"
                "      <IntranetEndpoint>127.0.0.1</IntranetEndpoint>\n      <Location>oss-" +
                XmlEscape(options.ossRegion) + "</Location>\n      <Name>" + XmlEscape(bucket) +
                "</Name>\n      <Region>" + XmlEscape(options.ossRegion) +
                "</Region>\n      <StorageClass>Standard</StorageClass>\n    </Bucket>\n";
        body += "  </Buckets>\n</ListAllMyBucketsResult>\n";
        return HttpResponse::Text(200, "application/xml", body);
    }
    if (std::find(options.buckets.begin(), options.buckets.end(), target.bucket) ==
        options.buckets.end())
        return OssError(404, "NoSuchBucket", "The specified bucket does not exist.",
                        {{"BucketName", target.bucket}});

    const bool read = request.method == "GET" || request.method == "HEAD";
    if (anonymous && !(read && options.ossPublicRead && !target.key.empty()))
        return OssError(403, "AccessDenied",
                        "You have no right to access this object because of bucket acl.");

    // ---- bucket level: list objects
    if (target.key.empty()) {
        if (request.method != "GET")
            return OssError(405, "MethodNotAllowed",
                            "The specified method is not allowed against this resource.");
        std::string prefix, marker, delimiter;
        int64_t maxKeys = 100;
        for (const auto& [k, v] : queryPairs) {
            if (k == "prefix")
                prefix = v;
            else if (k == "marker")
                marker = v;
            else if (k == "delimiter")
                delimiter = v;
            else if (k == "max-keys") {
                if (v.empty() || v.size() > 5 ||
                    !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return OssError(400, "InvalidArgument",
                                    "max-keys must be a number from 0 to 1000.");
                maxKeys = std::min<int64_t>(1000, std::stoll(v));
            }
        }
        std::vector<Store::Row> rows;
        store.Exec(
            "SELECT key, size, etag, modified FROM objects WHERE bucket = ? AND key > ? AND "
            "substr(key, 1, ?) = ? "
            "ORDER BY key LIMIT 100000",
            {target.bucket, marker, static_cast<int64_t>(prefix.size()), prefix}, &rows);
        std::string contents, prefixes, nextMarker;
        std::set<std::string> seenPrefixes;
        int64_t count = 0;
        bool truncated = false;
        for (const auto& row : rows) {
            const std::string& key = *row[0];
            std::string common;
            if (!delimiter.empty()) {
                size_t at = key.find(delimiter, prefix.size());
                if (at != std::string::npos) common = key.substr(0, at + delimiter.size());
            }
            if (!common.empty() && seenPrefixes.count(common)) continue;
            if (count == maxKeys) {
                truncated = true;
                break;
            }
            ++count;
            nextMarker = common.empty() ? key : common;
            if (!common.empty()) {
                seenPrefixes.insert(common);
                prefixes += "  <CommonPrefixes>\n    <Prefix>" + XmlEscape(common) +
                            "</Prefix>\n  </CommonPrefixes>\n";
            } else {
                contents +=
                    "  <Contents>\n    <Key>" + XmlEscape(key) + "</Key>\n    <LastModified>" +
                    *row[3] + "</LastModified>\n    <ETag>&quot;" + *row[2] +
                    "&quot;</ETag>\n    <Type>Normal</Type>\n    <Size>" + *row[1] +
                    "</Size>\n    <StorageClass>Standard</StorageClass>\n    <Owner>\n      "
                    "<ID>devserver</ID>\n"
                    "      <DisplayName>devserver</DisplayName>\n    </Owner>\n  </Contents>\n";
            }
        }
        std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>\n  <Name>" +
            XmlEscape(target.bucket) + "</Name>\n  <Prefix>" + XmlEscape(prefix) +
            "</Prefix>\n  <Marker>" + XmlEscape(marker) + "</Marker>\n  <MaxKeys>" +
            std::to_string(maxKeys) + "</MaxKeys>\n  <Delimiter>" + XmlEscape(delimiter) +
            "</Delimiter>\n  <IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>\n";
        if (truncated) body += "  <NextMarker>" + XmlEscape(nextMarker) + "</NextMarker>\n";
        body += contents + prefixes + "</ListBucketResult>\n";
        return HttpResponse::Text(200, "application/xml", body);
    }

    // ---- object level
    if (!IsValidKey(target.key))
        return OssError(400, "InvalidObjectName", "The specified object name is not valid.",
                        {{"ObjectName", target.key}});
    const std::string hash = crypto::Hex(crypto::Sha256(target.key));
    const fs::path file = fs::path(dataDir) / "objects" / target.bucket / hash.substr(0, 2) / hash;

    if (request.method == "PUT") {
        if (request.HasHeader("x-oss-copy-source"))
            return OssError(501, "NotImplemented", "Copying objects is not supported here.");
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fs::path temp = file;
        temp += "." + crypto::RandomHex(6) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
            if (!out) return OssError(500, "InternalError", "Cannot store the object.");
        }
        fs::rename(temp, file, ec);
        if (ec) return OssError(500, "InternalError", "Cannot store the object.");
        std::string etag = crypto::Hex(crypto::Md5(request.body));
        for (auto& c : etag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string contentType = request.Header("Content-Type");
        if (contentType.empty()) contentType = "application/octet-stream";
        store.Exec(
            "INSERT OR REPLACE INTO objects(bucket, key, size, etag, content_type, modified) "
            "VALUES(?, ?, ?, ?, ?, ?)",
            {target.bucket, target.key, static_cast<int64_t>(request.body.size()), etag,
             contentType, IsoDate()});
        HttpResponse reply;
        reply.status = 200;
        reply.SetHeader("ETag", "\"" + etag + "\"");
        reply.SetHeader("Content-MD5", crypto::Base64(crypto::Md5(request.body)));
        reply.SetHeader("x-oss-request-id", crypto::RandomHex(12));
        return reply;
    }
    if (read) {
        std::vector<Store::Row> rows;
        store.Exec(
            "SELECT size, etag, content_type, modified FROM objects WHERE bucket = ? AND key = ?",
            {target.bucket, target.key}, &rows);
        std::ifstream in(file, std::ios::binary);
        if (rows.empty() || !in)
            return OssError(404, "NoSuchKey", "The specified key does not exist.",
                            {{"Key", target.key}});
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        HttpResponse reply = HttpResponse::Text(
            200, rows[0][2].value_or("application/octet-stream"), std::move(bytes));
        reply.SetHeader("ETag", "\"" + *rows[0][1] + "\"");
        auto modified = ParseTime(*rows[0][3], "%Y-%m-%dT%H:%M:%S.000Z");
        if (modified) {
            std::tm tm{};
            gmtime_r(&*modified, &tm);
            char text[64];
            std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
            reply.SetHeader("Last-Modified", text);
        }
        reply.SetHeader("x-oss-object-type", "Normal");
        reply.SetHeader("x-oss-request-id", crypto::RandomHex(12));
        return reply;
    }
    if (request.method == "DELETE") {
        std::error_code ec;
        fs::remove(file, ec);
        store.Exec("DELETE FROM objects WHERE bucket = ? AND key = ?", {target.bucket, target.key});
        HttpResponse reply;
        reply.status = 204;
        reply.SetHeader("x-oss-request-id", crypto::RandomHex(12));
        return reply;
    }
    return OssError(405, "MethodNotAllowed",
                    "The specified method is not allowed against this resource.");
}

}  // namespace velk::devserver
