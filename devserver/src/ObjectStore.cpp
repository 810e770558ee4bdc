// OSS-style object store: put, get (ranged and conditional), head, delete and list objects
// (list versions 1 and 2), multipart uploads (Multipart.cpp), head and put of a configured
// bucket, bucket location, list buckets. Requests are authenticated by header signatures (OSS
// V1 "OSS id:sig", OSS V4 "OSS4-HMAC-SHA256", and the S3 SigV4 dialect "AWS4-HMAC-SHA256") or
// by query-string signatures (presigned URLs: S3 SigV4 "X-Amz-Signature", OSS V1 "Signature"
// with "Expires"); anonymous reads are allowed when the bucket is public. Whatever it does not
// implement (copies, ACLs, tags, ...) is answered 501 NotImplemented before anything is stored,
// so no such request can overwrite an object with its body.
// Objects live in dataDir/objects/<bucket>/ under the SHA-256 of their key, so no key, however
// it is written, names a path of its own; the metadata is in SQLite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include <zlib.h>

#include "AwsChunked.h"
#include "Conditional.h"
#include "ObjectReply.h"
#include "State.h"
#include "velk/storage/Digest.h"

namespace velk::devserver {

namespace fs = std::filesystem;

namespace {

// Keeps empty pieces: "a//b" gives "a", "" and "b", and empty text gives one empty piece. Callers
// that count pieces, such as the credential scope checks, rely on this, and callers reading name
// lists skip the empty ones themselves.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        // When no separator is left, `end` is the text size and this puts `start` one past it,
        // which ends the loop. A separator in last place leaves `start` equal to the size, so one
        // more round adds the trailing empty piece.
        start = end + 1;
    }
    return out;
}

// Reads the time as UTC through timegm, whatever the time zone of the machine. The result can be
// compared directly with std::time.
std::optional<time_t> ParseTime(const std::string& text, const char* format) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    // strptime gives null on a mismatch and otherwise points at the first unread character, so
    // text left over after the format is refused too.
    if (!end || *end != '\0') return std::nullopt;
    return timegm(&tm);
}

// Object keys: 1..1023 bytes, no leading '/', no '\', no control characters, and no "." or ".."
// segment (keys that would read as a path walking out of its folder are refused outright).
bool IsValidKey(const std::string& key) {
    if (key.empty() || key.size() > 1023 || key.front() == '/') return false;
    // The unsigned type matters: as plain char, UTF-8 bytes from 0x80 up could be negative and
    // would count as control characters.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    // Compares whole segments, so "a/../b" is refused while "a..b" and "a//b" pass.
    for (const auto& segment : Split(key, '/'))
        if (segment == "." || segment == "..") return false;
    return true;
}

// Sub-resources that take part in the V1 canonical resource.
const std::set<std::string>& SignedSubresources() {
    // Names are matched exactly, case included. A parameter outside the set, such as prefix, stays
    // out of the V1 string to sign, so adding or removing a name changes the signature expected
    // from clients that send it.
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

// Sub-resources and operations this store does not implement: a request naming one is answered
// 501 NotImplemented whatever its method ("location" is implemented for GET on a bucket).
const std::set<std::string>& UnimplementedSubresources() {
    // The multipart names uploads, uploadId and partNumber are listed although uploads work:
    // HandleObjectStore lets them through where method, target and companion parameters fit, and
    // every other use falls to the 501.
    static const std::set<std::string> names = {"accelerate",
                                                "acl",
                                                "analytics",
                                                "append",
                                                "attributes",
                                                "bucketInfo",
                                                "cname",
                                                "comp",
                                                "cors",
                                                "delete",
                                                "encryption",
                                                "intelligent-tiering",
                                                "inventory",
                                                "legal-hold",
                                                "lifecycle",
                                                "location",
                                                "logging",
                                                "metrics",
                                                "notification",
                                                "objectMeta",
                                                "object-lock",
                                                "ownershipControls",
                                                "partNumber",
                                                "policy",
                                                "policyStatus",
                                                "position",
                                                "publicAccessBlock",
                                                "qos",
                                                "referer",
                                                "replication",
                                                "requestPayment",
                                                "restore",
                                                "retention",
                                                "select",
                                                "select-type",
                                                "stat",
                                                "symlink",
                                                "tagging",
                                                "torrent",
                                                "uploadId",
                                                "uploads",
                                                "versionId",
                                                "versioning",
                                                "versions",
                                                "website",
                                                "worm",
                                                "x-oss-process"};
    return names;
}

// The first string after every string that starts with `text` ("" when there is none).
std::string PrefixEnd(std::string text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) == 0xff) text.pop_back();
    // "photos/" becomes "photos0", as '0' is the byte after '/'. A trailing 0xff cannot be raised
    // and is dropped first, so "a" followed by 0xff gives "b". The listing uses the result as an
    // exclusive upper bound and as the place to resume after a common prefix.
    if (!text.empty()) text.back() = static_cast<char>(static_cast<unsigned char>(text.back()) + 1);
    return text;
}

// What the request addresses: both empty means the service itself, a bucket with an empty key
// means the bucket, and both filled means an object.
struct Target {
    std::string bucket;
    std::string key;
};

// SigV4 (both dialects): the signature of a canonical request, with the texts that went into
// it for the error reply.
struct V4Signature {
    // `signingKey` holds raw bytes and `signature` lower-case hex. The key and the scope are
    // needed again after authentication, to check signed chunks of a streamed body.
    std::string signature, canonicalRequest, stringToSign, signingKey, scope;
};

// One routine serves both dialects because they differ here only in fixed words. `day` has to be
// the date part of `stamp`; both callers check that before they call.
V4Signature SignV4(bool s3, const std::string& secret, const std::string& day,
                   const std::string& region, const std::string& stamp,
                   const std::string& canonicalRequest) {
    const std::string algorithm = s3 ? "AWS4-HMAC-SHA256" : "OSS4-HMAC-SHA256";
    const std::string service = s3 ? "s3" : "oss",
                      terminator = s3 ? "aws4_request" : "aliyun_v4_request";
    V4Signature out;
    out.canonicalRequest = canonicalRequest;
    out.scope = day + "/" + region + "/" + service + "/" + terminator;
    // Only the hash of the canonical request goes in, so a differing byte in method, path, query
    // or signed headers shows up here as a different last line.
    out.stringToSign = algorithm + "\n" + stamp + "\n" + out.scope + "\n" +
                       storage::HexLower(storage::Sha256(canonicalRequest));
    // Derives the key in four steps, each HMAC being the key of the next. The order of day,
    // region, service and terminator is the order of the scope; swapping two steps gives a key
    // that no client would arrive at.
    std::string key = storage::HmacSha256((s3 ? "AWS4" : "aliyun_v4") + secret, day);
    key = storage::HmacSha256(key, region);
    key = storage::HmacSha256(key, service);
    out.signingKey = storage::HmacSha256(key, terminator);
    out.signature = storage::HexLower(storage::HmacSha256(out.signingKey, out.stringToSign));
    return out;
}

// The canonical query of SigV4: every parameter but `skip`, names and values percent-encoded,
// sorted; OSS leaves "=" out after a parameter without a value.
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& pairs, bool s3,
                           const std::string& skip = "") {
    // Encodes before sorting because encoding can change the order: "{" sorts after "a", but its
    // encoded form "%7B" sorts before it.
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [k, v] : pairs)
        if (k != skip)
            query.emplace_back(text::PercentEncode(k, false), text::PercentEncode(v, false));
    std::sort(query.begin(), query.end());
    std::string out;
    for (const auto& [k, v] : query) {
        if (!out.empty()) out += "&";
        out += k;
        // For the parameter uploads without a value OSS signs "uploads" where S3 signs "uploads=".
        if (!s3 && v.empty()) continue;
        out += "=" + v;
    }
    return out;
}

// Canonical headers of SigV4 over `signedNames` (plus, for OSS, content-type, content-md5 and
// every x-oss-* header). False when a signed header is missing.
bool CanonicalHeaders(const HttpRequest& request, bool s3, std::set<std::string> signedNames,
                      std::string* text, std::string* names, std::string* missing) {
    // The map sorts by lower-case name, so the order and the letter case in which the client sent
    // its headers do not affect the signature.
    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : request.headers) {
        std::string lower = text::ToLower(name);
        bool include = signedNames.count(lower) ||
                       (!s3 && (lower == "content-type" || lower == "content-md5" ||
                                lower.rfind("x-oss-", 0) == 0));
        if (!include) continue;
        auto& slot = canonical[lower];
        const std::string trimmed(text::TrimBlanks(value));
        // A header sent twice with values a and b becomes one line with "a,b", in order of
        // arrival.
        slot = slot.empty() ? trimmed : slot + "," + trimmed;
    }
    // Checks just the names the client listed. The headers that OSS adds by itself are signed when
    // present, and their absence is no error.
    for (const auto& name : signedNames)
        if (!canonical.count(name)) {
            *missing = name;
            return false;
        }
    // The text holds each header that was included, but the name list holds the listed names
    // alone. For OSS the added headers therefore appear in the text and not in the list. Both
    // outputs are appended to, so callers pass empty strings.
    for (const auto& [name, value] : canonical) *text += name + ":" + value + "\n";
    for (const auto& name : signedNames) *names += (names->empty() ? "" : ";") + name;
    return true;
}

// Checks an "x-amz-checksum-*" value (header or trailer) against the payload. Empty when it
// matches, else the error code.
std::string CheckChecksum(const std::string& name, const std::string& value,
                          const std::string& data) {
    std::string expected;
    if (name == "x-amz-checksum-crc32") {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), 0);
        for (size_t at = 0; at < data.size();) {
            // zlib takes the length as a 32-bit uInt, so the payload is fed in pieces of at most 1
            // GiB. Casting the full size would cut it short for payloads of 4 GiB and more.
            uInt n = static_cast<uInt>(std::min<size_t>(data.size() - at, 1u << 30));
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), n);
            at += n;
        }
        // The checksum travels as the Base64 of its four bytes, highest first, whatever the byte
        // order of the machine. An empty payload has CRC 0 and so gives "AAAAAA==".
        const char raw[4] = {static_cast<char>((crc >> 24) & 0xff),
                             static_cast<char>((crc >> 16) & 0xff),
                             static_cast<char>((crc >> 8) & 0xff), static_cast<char>(crc & 0xff)};
        expected = storage::Base64(std::string_view(raw, 4));
    } else if (name == "x-amz-checksum-sha256") {
        expected = storage::Base64(storage::Sha256(data));
    } else if (name == "x-amz-checksum-sha1") {
        expected = storage::Base64(storage::Sha1(data));
    } else {
        // A checksum kind that is not computed here gets its own code, so callers can answer 501
        // and not claim that the data was damaged.
        return "NotImplemented";
    }
    return storage::ConstantTimeEquals(expected, text::TrimBlanks(value)) ? "" : "BadDigest";
}

}  // namespace

// Whatever is not listed counts as the object store's. The prefixes end in a slash, so
// "/static/app.js" is excluded while "/static" would name a bucket. TransportError picks its reply
// format by this test, so a new route that should answer in JSON needs an entry here.
bool State::IsObjectStorePath(const std::string& path) {
    for (const char* other : {"/api/v1/users/", "/api/v1/jobs/", "/api1/", "/results/", "/static/"})
        if (path.rfind(other, 0) == 0) return false;
    return path != "/healthz" && path != "/ws/status";
}

// Answers a request refused for its size in the format its client can read: JSON for the other
// routes, XML for the store. A status other than 413 is treated as an oversized header section.
HttpResponse State::TransportError(int status, const std::string& path) const {
    const bool tooLarge = status == 413;
    if (!IsObjectStorePath(path))
        return HttpResponse::JsonReply(
            status, Json{{"msg", tooLarge ? "request body too large" : "request header too large"},
                         {"code", status}});
    if (tooLarge)
        return OssError(413, "EntityTooLarge",
                        "Your proposed upload exceeds the maximum allowed size.",
                        {{"MaxSizeAllowed", std::to_string(options.maxBodyBytes)}});
    return OssError(431, "RequestHeaderSectionTooLarge",
                    "Your request header section exceeds the maximum allowed size.");
}

bool State::OpenObjectStore(std::string* error) {
    // Each statement can run again on an existing database. The primary key on bucket and key does
    // two jobs: it lets a write replace an object's row, and it provides the index that listings
    // walk in key order.
    const char* schema[] = {
        "CREATE TABLE IF NOT EXISTS objects(bucket TEXT NOT NULL, key TEXT NOT NULL, size INTEGER "
        "NOT NULL, etag TEXT NOT NULL, content_type TEXT, modified TEXT NOT NULL, headers TEXT, "
        "PRIMARY KEY(bucket, key))",
        "CREATE TABLE IF NOT EXISTS uploads(id TEXT PRIMARY KEY, bucket TEXT NOT NULL, key TEXT "
        "NOT NULL, content_type TEXT NOT NULL, headers TEXT NOT NULL, created INTEGER NOT NULL, "
        "initiated TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS uploads_by_key ON uploads(bucket, key, id)",
        "CREATE TABLE IF NOT EXISTS parts(upload_id TEXT NOT NULL, number INTEGER NOT NULL, size "
        "INTEGER NOT NULL, etag TEXT NOT NULL, modified TEXT NOT NULL, PRIMARY KEY(upload_id, "
        "number))",
    };
    for (const char* sql : schema)
        if (!store.Exec(sql, {}, nullptr, error)) return false;
    // Stores made before reply headers were kept gain their column.
    if (store.Scalar("SELECT COUNT(*) FROM pragma_table_info('objects') WHERE name = 'headers'")
                .value_or("0") == "0" &&
        !store.Exec("ALTER TABLE objects ADD COLUMN headers TEXT", {}, nullptr, error))
        return false;
    // Runs last, when the tables for uploads and parts are sure to exist.
    SweepUploads();
    return true;
}

// Works in stages, each returning its own error: find the target, authenticate, decode and check
// the payload, refuse what is not implemented, then serve service, bucket or object. The order
// matters. Signatures need the target, decoding needs the signature's results, and nothing is
// stored until the earlier stages have passed.
HttpResponse State::HandleObjectStore(const HttpRequest& request) {
    // Bucket from a virtual-hosted name ("bucket.host:port") or from the first path segment.
    Target target;
    std::string host = request.Header("Host");
    // Drops the port: "photos.localhost:8080" becomes "photos.localhost", whose first label is
    // "photos".
    host = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
    std::string firstLabel = host.substr(0, host.find('.'));
    bool virtualHosted = host.find('.') != std::string::npos &&
                         std::find(options.buckets.begin(), options.buckets.end(), firstLabel) !=
                             options.buckets.end();
    if (virtualHosted) {
        target.bucket = firstLabel;
        // With a bucket host the whole path is the key, so "/a/b" gives "a/b". In path style
        // "/photos/a/b" gives bucket "photos" and key "a/b", and both "/photos" and "/photos/"
        // leave the key empty.
        target.key = request.path.size() > 1 ? request.path.substr(1) : "";
    } else if (request.path.size() > 1) {
        std::string rest = request.path.substr(1);
        size_t slash = rest.find('/');
        target.bucket = rest.substr(0, slash);
        target.key = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    auto parsedQuery = ParseUrlEncoded(request.query);
    if (!parsedQuery)
        return OssError(400, "InvalidArgument", "The query string is not validly encoded.");
    const auto& queryPairs = *parsedQuery;
    // Returns the first match as a pointer into the parsed query, which lives as long as this
    // call. A parameter with an empty value still gives a pointer, so a test such as
    // query("uploads") asks for presence and not for content.
    auto query = [&](const std::string& name) -> const std::string* {
        for (const auto& [k, v] : queryPairs)
            if (k == name) return &v;
        return nullptr;
    };

    // ---- authentication: a header signature, a query-string signature, or none
    const std::string authorization = request.Header("Authorization");
    const std::string& id = options.ossAccessKeyId;
    const std::string& secret = options.ossAccessKeySecret;
    const time_t now = std::time(nullptr);
    // Either parameter is enough, so a request that names the algorithm but lacks the signature
    // enters the S3 branch and is refused there, and is not taken for an anonymous one.
    const bool s3Query = query("X-Amz-Signature") || query("X-Amz-Algorithm");
    const bool ossQuery = !s3Query && query("Signature") && query("OSSAccessKeyId");
    if (!authorization.empty() && (s3Query || ossQuery))
        return OssError(400, "InvalidArgument",
                        "Only one authentication mechanism is allowed: a header or a query "
                        "signature.");
    if (authorization.empty() && (query("x-oss-signature") || query("x-oss-signature-version")))
        return OssError(501, "NotImplemented", "OSS V4 query-string signatures are not supported.");
    // An anonymous request is not refused here. It passes through the payload stages and is judged
    // once bucket and method are known.
    const bool anonymous = authorization.empty() && !s3Query && !ossQuery;
    Dialect dialect = Dialect::Oss;
    std::string payloadHash;  // as signed (V4 header signatures)
    // Outlives the authentication branch because a signed streaming body is checked with its
    // scope, signing key and signature.
    V4Signature headerSignature;
    std::string credentialScopeDay, credentialRegion, amzDate;

    // V1 string to sign (header and query forms share it; `date` is the Date header or Expires).
    auto v1StringToSign = [&](const std::string& date) {
        std::vector<std::pair<std::string, std::string>> ossHeaders;
        for (const auto& [name, value] : request.headers) {
            std::string lower = text::ToLower(name);
            if (lower.rfind("x-oss-", 0) == 0)
                ossHeaders.emplace_back(lower, std::string(text::TrimBlanks(value)));
        }
        // The sort is stable and compares names alone, so a header sent more than once keeps its
        // order of arrival. V1 gives each occurrence its own line where V4 joins them.
        std::stable_sort(ossHeaders.begin(), ossHeaders.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string resource = "/";
        // Bucket and key go in without percent-encoding, and the bucket is included even when it
        // came from the host name. A request to the bucket itself gives "/photos/", and one to the
        // service gives "/".
        if (!target.bucket.empty()) resource += target.bucket + "/" + target.key;
        std::vector<std::pair<std::string, std::string>> subresources;
        for (const auto& pair : queryPairs)
            if (SignedSubresources().count(pair.first)) subresources.push_back(pair);
        // Sorting makes the result independent of the order in the URL: uploadId=U and
        // partNumber=2 on a.txt give "/photos/a.txt?partNumber=2&uploadId=U".
        std::sort(subresources.begin(), subresources.end());
        for (size_t i = 0; i < subresources.size(); ++i) {
            resource += (i == 0 ? "?" : "&") + subresources[i].first;
            if (!subresources[i].second.empty()) resource += "=" + subresources[i].second;
        }
        // Absent headers still take up their line, empty, because position alone tells the fields
        // apart.
        std::string text = request.method + "\n" + request.Header("Content-MD5") + "\n" +
                           request.Header("Content-Type") + "\n" + date + "\n";
        for (const auto& [name, value] : ossHeaders) text += name + ":" + value + "\n";
        return text + resource;
    };
    // Sends back the texts that were signed here, so that a client can compare them with its own
    // and find the line that differs.
    auto signatureMismatch = [&](const std::vector<std::pair<std::string, std::string>>& detail) {
        std::vector<std::pair<std::string, std::string>> extra = {{"OSSAccessKeyId", id}};
        extra.insert(extra.end(), detail.begin(), detail.end());
        return OssError(403, "SignatureDoesNotMatch",
                        "The request signature we calculated does not match the signature you "
                        "provided.",
                        extra);
    };
    // The S3 form encodes the path as requested, while the OSS form below puts the bucket in
    // front. For host "photos.localhost" and path "/a.txt" they are "/a.txt" and "/photos/a.txt".
    const std::string s3Uri = text::PercentEncode(request.path, true);
    const std::string ossUri =
        "/" +
        (target.bucket.empty() ? "" : target.bucket + "/" + text::PercentEncode(target.key, true));

    // The space in the prefix keeps "OSS4-HMAC-SHA256" out of this branch.
    if (authorization.rfind("OSS ", 0) == 0) {
        std::string credential = authorization.substr(4);
        // Splits at the last colon, as a Base64 signature contains none.
        size_t colon = credential.rfind(':');
        if (colon == std::string::npos)
            return OssError(400, "InvalidArgument", "Authorization header is malformed.");
        std::string givenId = credential.substr(0, colon),
                    givenSignature = credential.substr(colon + 1);
        if (givenId != id)
            return OssError(403, "InvalidAccessKeyId",
                            "The OSS Access Key Id you provided does not exist in our records.");
        std::string date = request.Header("Date");
        auto when = text::ParseHttpDate(date);
        if (!when)
            return OssError(403, "AccessDenied", "OSS authentication requires a valid Date.");
        // The difference counts in both directions, so a clock may be up to 900 seconds ahead or
        // behind.
        if (std::abs(static_cast<long>(now - *when)) > 15 * 60)
            return OssError(403, "RequestTimeTooSkewed",
                            "The difference between the request time and the current time is too "
                            "large.");
        std::string stringToSign = v1StringToSign(date);
        // V1 compares the Base64 of the raw HMAC bytes, unlike V4, which compares hex.
        std::string expected = storage::Base64(storage::HmacSha1(secret, stringToSign));
        if (!storage::ConstantTimeEquals(expected, givenSignature))
            return signatureMismatch({{"StringToSign", stringToSign}});
    } else if (authorization.rfind("OSS4-HMAC-SHA256 ", 0) == 0 ||
               authorization.rfind("AWS4-HMAC-SHA256 ", 0) == 0) {
        // The two prefixes already matched, so the first letter is enough to tell them apart. The
        // dialect set here later decides the form of entity tags, the listing namespace and the
        // metadata prefix.
        const bool s3 = authorization[0] == 'A';
        if (s3) dialect = Dialect::S3;
        const std::string algorithm = s3 ? "AWS4-HMAC-SHA256" : "OSS4-HMAC-SHA256";
        // Collects the fields of the header by name, so their order is free. Each splits at its
        // first "=", and a field that was not sent reads as an empty string below.
        std::map<std::string, std::string> parts;
        for (const auto& item : Split(authorization.substr(algorithm.size() + 1), ',')) {
            std::string trimmed(text::TrimBlanks(item));
            size_t eq = trimmed.find('=');
            if (eq != std::string::npos) parts[trimmed.substr(0, eq)] = trimmed.substr(eq + 1);
        }
        // A credential reads id/day/region/service/terminator. A missing one splits into a single
        // piece and fails the count of five, which is tested before the indexes are used.
        auto scope = Split(parts["Credential"], '/');
        const std::string service = s3 ? "s3" : "oss",
                          terminator = s3 ? "aws4_request" : "aliyun_v4_request";
        if (scope.size() != 5 || scope[3] != service || scope[4] != terminator ||
            parts["Signature"].empty())
            return OssError(400, "InvalidArgument", "Authorization header is malformed.");
        if (scope[0] != id)
            return OssError(403, "InvalidAccessKeyId",
                            "The OSS Access Key Id you provided does not exist in our records.");
        std::string stamp = request.Header(s3 ? "x-amz-date" : "x-oss-date");
        // The signing key is derived from the day in the scope, so the first eight characters of
        // the time stamp have to name that same day.
        auto when = ParseTime(stamp, "%Y%m%dT%H%M%SZ");
        if (!when || stamp.substr(0, 8) != scope[1])
            return OssError(403, "AccessDenied",
                            "The request needs a valid date header matching its credential scope.");
        if (std::abs(static_cast<long>(now - *when)) > 15 * 60)
            return OssError(403, "RequestTimeTooSkewed",
                            "The difference between the request time and the current time is too "
                            "large.");
        // The hash is used here as the client states it, because it is part of the signed text.
        // Whether the body really has that hash is checked in the payload stage below.
        payloadHash = request.Header(s3 ? "x-amz-content-sha256" : "x-oss-content-sha256");
        if (payloadHash.empty())
            return OssError(400, "InvalidArgument", "The payload hash header is required.");
        // Headers that are signed: S3 names them all; OSS signs content-type, content-md5 and
        // every x-oss-* header, plus the AdditionalHeaders it lists.
        std::set<std::string> signedNames;
        // When OSS sends no AdditionalHeaders, the split gives one empty piece, which is skipped,
        // and the set stays empty.
        for (const auto& name : Split(parts[s3 ? "SignedHeaders" : "AdditionalHeaders"], ';'))
            if (!name.empty()) signedNames.insert(text::ToLower(name));
        std::string headerText, nameList, missing;
        if (!CanonicalHeaders(request, s3, signedNames, &headerText, &nameList, &missing))
            return OssError(400, "InvalidArgument", "Signed header " + missing + " is missing.");
        // Each header line already ends in a newline, so the one added after the header text makes
        // the blank line that separates it from the name list.
        std::string canonicalRequest = request.method + "\n" + (s3 ? s3Uri : ossUri) + "\n" +
                                       CanonicalQuery(queryPairs, s3) + "\n" + headerText + "\n" +
                                       nameList + "\n" + payloadHash;
        headerSignature = SignV4(s3, secret, scope[1], scope[2], stamp, canonicalRequest);
        // The given signature is put in lower case first, so upper-case hex is accepted as well.
        if (!storage::ConstantTimeEquals(headerSignature.signature,
                                         text::ToLower(parts["Signature"])))
            return signatureMismatch({{"CanonicalRequest", headerSignature.canonicalRequest},
                                      {"StringToSign", headerSignature.stringToSign}});
        credentialScopeDay = scope[1];
        credentialRegion = scope[2];
        // Every chunk signature of a streamed body repeats this time stamp.
        amzDate = stamp;
    } else if (!authorization.empty()) {
        // An unknown scheme is an error and does not fall back to anonymous access.
        return OssError(400, "InvalidArgument", "Unsupported Authorization type.");
    } else if (s3Query) {
        // Presigned URL (S3 SigV4): the signature covers the query without itself, the signed
        // headers and, unless a payload hash header is sent, an unsigned payload.
        dialect = Dialect::S3;
        // Reads a missing parameter as an empty string, so the checks below handle absent and
        // empty values alike.
        auto get = [&](const char* name) { return query(name) ? *query(name) : std::string(); };
        if (get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256")
            return OssError(400, "AuthorizationQueryParametersError",
                            "X-Amz-Algorithm only supports \"AWS4-HMAC-SHA256\".");
        auto scope = Split(get("X-Amz-Credential"), '/');
        const std::string stamp = get("X-Amz-Date"), expiresText = get("X-Amz-Expires");
        if (scope.size() != 5 || scope[3] != "s3" || scope[4] != "aws4_request" ||
            get("X-Amz-Signature").empty() || get("X-Amz-SignedHeaders").empty())
            return OssError(400, "AuthorizationQueryParametersError",
                            "Query-string authentication needs X-Amz-Credential, X-Amz-Date, "
                            "X-Amz-Expires, X-Amz-SignedHeaders and X-Amz-Signature.");
        if (scope[0] != id)
            return OssError(403, "InvalidAccessKeyId",
                            "The OSS Access Key Id you provided does not exist in our records.");
        auto when = ParseTime(stamp, "%Y%m%dT%H%M%SZ");
        if (!when || stamp.substr(0, 8) != scope[1])
            return OssError(403, "AccessDenied", "X-Amz-Date is not a valid date of the scope.");
        // Six digits are enough for the maximum of 604800 and keep std::stol within range, and the
        // digit test keeps it from throwing on other text.
        if (expiresText.empty() || expiresText.size() > 6 ||
            !std::all_of(expiresText.begin(), expiresText.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return OssError(400, "AuthorizationQueryParametersError",
                            "X-Amz-Expires must be a number of seconds.");
        const long expires = std::stol(expiresText);
        if (expires < 1 || expires > 604800)
            return OssError(400, "AuthorizationQueryParametersError",
                            "X-Amz-Expires must be between 1 and 604800 seconds.");
        // A start up to 15 minutes ahead is accepted to allow for clock differences. The lifetime
        // counts from the signed stamp, and a request arriving exactly at stamp plus lifetime
        // still passes.
        if (*when - now > 15 * 60)
            return OssError(403, "AccessDenied", "Request is not valid yet.");
        if (now > *when + expires) return OssError(403, "AccessDenied", "Request has expired.");
        std::set<std::string> signedNames;
        for (const auto& name : Split(get("X-Amz-SignedHeaders"), ';'))
            if (!name.empty()) signedNames.insert(text::ToLower(name));
        std::string headerText, nameList, missing;
        if (!CanonicalHeaders(request, true, signedNames, &headerText, &nameList, &missing))
            return OssError(400, "InvalidArgument", "Signed header " + missing + " is missing.");
        payloadHash = request.Header("x-amz-content-sha256");
        // This literal stands in the signed text in place of a hash, and the payload stage below
        // then skips its comparison with the body.
        if (payloadHash.empty()) payloadHash = "UNSIGNED-PAYLOAD";
        std::string canonicalRequest = request.method + "\n" + s3Uri + "\n" +
                                       CanonicalQuery(queryPairs, true, "X-Amz-Signature") + "\n" +
                                       headerText + "\n" + nameList + "\n" + payloadHash;
        V4Signature expected = SignV4(true, secret, scope[1], scope[2], stamp, canonicalRequest);
        if (!storage::ConstantTimeEquals(expected.signature, text::ToLower(get("X-Amz-Signature"))))
            return signatureMismatch({{"CanonicalRequest", expected.canonicalRequest},
                                      {"StringToSign", expected.stringToSign}});
    } else if (ossQuery) {
        // Presigned URL (OSS V1): "Expires" (seconds since 1970) takes the place of the date.
        const std::string& expiresText = *query("Expires");
        if (*query("OSSAccessKeyId") != id)
            return OssError(403, "InvalidAccessKeyId",
                            "The OSS Access Key Id you provided does not exist in our records.");
        // Twelve digits fit a 64-bit integer with room to spare, so std::stoll cannot overflow.
        if (expiresText.empty() || expiresText.size() > 12 ||
            !std::all_of(expiresText.begin(), expiresText.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return OssError(403, "AccessDenied", "Expires must be a number of seconds.");
        if (now > static_cast<time_t>(std::stoll(expiresText)))
            return OssError(403, "AccessDenied", "Request has expired.");
        // Signs the text of the parameter as it was sent, not the number read from it, so leading
        // zeros would count.
        std::string stringToSign = v1StringToSign(expiresText);
        std::string expected = storage::Base64(storage::HmacSha1(secret, stringToSign));
        if (!storage::ConstantTimeEquals(expected, *query("Signature")))
            return signatureMismatch({{"StringToSign", stringToSign}});
    }

    // ---- payload: as sent, or decoded from aws-chunked; checked against what was signed
    std::string decoded;
    // Every later stage reads the payload through this pointer. After decoding it points at
    // `decoded`, so digests, the stored size and the stored bytes describe the object and not its
    // chunk framing.
    const std::string* body = &request.body;
    // With this prefix the hash header names a way of sending the body and is no digest, so the
    // plain comparison further down does not apply.
    if (payloadHash.rfind("STREAMING-", 0) == 0) {
        const bool signedChunks = payloadHash == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
        if (dialect != Dialect::S3 ||
            (!signedChunks && payloadHash != "STREAMING-UNSIGNED-PAYLOAD-TRAILER"))
            return OssError(501, "NotImplemented",
                            "The streaming payload " + payloadHash + " is not supported.");
        // Stays empty for the unsigned form with trailers; the decoder is then given no way to
        // compute chunk signatures.
        std::function<std::string(const std::string&, std::string_view)> chunkSignature;
        if (signedChunks) {
            // Each chunk signature covers the one before it, starting from the signature of the
            // request headers, so chunks cannot be dropped or reordered unnoticed. The hash of the
            // empty string is a fixed line of the format.
            chunkSignature = [&](const std::string& previous, std::string_view data) {
                std::string toSign = "AWS4-HMAC-SHA256-PAYLOAD\n" + amzDate + "\n" +
                                     headerSignature.scope + "\n" + previous + "\n" +
                                     storage::HexLower(storage::Sha256("")) + "\n" +
                                     storage::HexLower(storage::Sha256(data));
                return storage::HexLower(storage::HmacSha256(headerSignature.signingKey, toSign));
            };
        }
        auto chunks = DecodeAwsChunked(request.body, chunkSignature, headerSignature.signature);
        // The status depends on the decoder's wording: an error text containing "signature" is
        // answered 403 and any other 400. Rewording the messages of DecodeAwsChunked can therefore
        // change the reply.
        if (!chunks.ok)
            return OssError(chunks.error.find("signature") != std::string::npos ? 403 : 400,
                            chunks.error.find("signature") != std::string::npos
                                ? "SignatureDoesNotMatch"
                                : "IncompleteBody",
                            "The aws-chunked body is not valid: " + chunks.error + ".");
        // The announced length is optional. It is compared as text, so "012" does not match 12
        // bytes.
        std::string declared = request.Header("x-amz-decoded-content-length");
        if (!declared.empty() && declared != std::to_string(chunks.data.size()))
            return OssError(400, "IncompleteBody",
                            "The decoded body does not have the x-amz-decoded-content-length "
                            "announced.");
        // A client that streams may compute its checksum on the way and send it after the data, so
        // the trailers are checked here and the request headers further down.
        for (const auto& [name, value] : chunks.trailers) {
            if (name.rfind("x-amz-checksum-", 0) != 0) continue;
            std::string code = CheckChecksum(name, value, chunks.data);
            if (code == "NotImplemented")
                return OssError(501, "NotImplemented",
                                "The checksum " + name + " is not supported.");
            if (!code.empty())
                return OssError(400, code,
                                "The " + name + " you specified did not match the data.");
        }
        // Moved only after the checks above, which still read chunks.data.
        decoded = std::move(chunks.data);
        body = &decoded;
    } else if (!payloadHash.empty() && payloadHash != "UNSIGNED-PAYLOAD" &&
               !storage::ConstantTimeEquals(text::ToLower(payloadHash),
                                            storage::HexLower(storage::Sha256(request.body)))) {
        // Reached when the header gave a literal digest that differs from the body's. V1 and
        // anonymous requests leave the hash empty and skip the comparison, as does an unsigned
        // payload.
        return OssError(400, "InvalidDigest",
                        "The provided payload hash does not match the request body.");
    }

    // ---- content checks
    if (request.HasHeader("Content-MD5")) {
        std::string digest;
        // The header carries the Base64 of the 16 raw digest bytes. A digest sent as 32 hex digits
        // decodes to 24 bytes and is refused here.
        if (!storage::Base64Decode(request.Header("Content-MD5"), &digest) || digest.size() != 16)
            return OssError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
        if (!storage::ConstantTimeEquals(digest, storage::Md5(*body)))
            return OssError(400, "InvalidDigest",
                            "The Content-MD5 you specified did not match what was received.");
    }
    // The names ending in algorithm, type and mode describe a checksum and carry no value, so they
    // are passed over. CheckChecksum would otherwise answer them with NotImplemented.
    for (const auto& [name, value] : request.headers) {
        std::string lower = text::ToLower(name);
        if (lower.rfind("x-amz-checksum-", 0) != 0 || lower == "x-amz-checksum-algorithm" ||
            lower == "x-amz-checksum-type" || lower == "x-amz-checksum-mode")
            continue;
        std::string code = CheckChecksum(lower, value, *body);
        if (code == "NotImplemented")
            return OssError(501, "NotImplemented", "The checksum " + lower + " is not supported.");
        if (!code.empty())
            return OssError(400, code, "The " + lower + " you specified did not match the data.");
    }

    // ---- what is not implemented: refused before anything is read or written
    const bool bucketLocation = !target.bucket.empty() && target.key.empty() &&
                                request.method == "GET" && query("location");
    // Multipart uploads: create (POST ?uploads), part (PUT ?partNumber&uploadId), list parts
    // (GET ?uploadId), complete (POST ?uploadId), abort (DELETE ?uploadId), list uploads
    // (GET on the bucket ?uploads).
    const bool objectLevel = !target.key.empty();
    // Judges one parameter at a time, looking at its companions, so a request goes on only when
    // each of its multipart parameters fits.
    auto multipart = [&](const std::string& k) {
        const std::string& m = request.method;
        if (k == "uploads")
            return (objectLevel && m == "POST" && !query("uploadId")) ||
                   (!objectLevel && !target.bucket.empty() && m == "GET");
        // The last comparison requires partNumber for PUT and forbids it for the other methods.
        // PUT with uploadId alone gets 501, and so does GET with uploadId and partNumber.
        if (k == "uploadId")
            return objectLevel && !query("uploads") &&
                   (m == "PUT" || m == "GET" || m == "POST" || m == "DELETE") &&
                   (m == "PUT") == (query("partNumber") != nullptr);
        if (k == "partNumber") return objectLevel && m == "PUT" && query("uploadId");
        return false;
    };
    for (const auto& [k, v] : queryPairs)
        if (UnimplementedSubresources().count(k) && !(k == "location" && bucketLocation) &&
            !multipart(k))
            return OssError(501, "NotImplemented",
                            "The sub-resource \"" + k + "\" is not implemented here.");
    for (const char* header : {"x-amz-copy-source", "x-oss-copy-source"})
        if (request.HasHeader(header))
            return OssError(501, "NotImplemented", "Copying objects is not supported here.");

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
        // The buckets are those of the options, in the order given there. The database is not
        // asked, so a bucket without objects is listed too.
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
    // From here on the bucket is one of the configured names. ObjectPath depends on that, since it
    // puts the bucket into the file path as it is, while the key is hashed.
    if (std::find(options.buckets.begin(), options.buckets.end(), target.bucket) ==
        options.buckets.end())
        return OssError(404, "NoSuchBucket", "The specified bucket does not exist.",
                        {{"BucketName", target.bucket}});

    const bool read = request.method == "GET" || request.method == "HEAD";
    // A public bucket lets anyone read its objects, not the parts of uploads under way.
    if (anonymous && !(read && options.ossPublicRead && !target.key.empty() && !query("uploadId")))
        return OssError(403, "AccessDenied",
                        "You have no right to access this object because of bucket acl.");

    // ---- bucket level: head, location, list objects (versions 1 and 2)
    if (target.key.empty()) {
        // Shows that the bucket exists and where it is, by headers alone.
        if (request.method == "HEAD") {
            HttpResponse reply;
            reply.status = 200;
            reply.SetHeader("x-amz-bucket-region", options.ossRegion);
            reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
            return reply;
        }
        if (request.method == "PUT") {
            // Creating a bucket that exists and is ours: answered as done, as S3 does in its
            // first region.
            HttpResponse reply;
            // Nothing is created or changed, because buckets come from the options.
            reply.status = 200;
            reply.SetHeader("Location", "/" + target.bucket);
            reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
            return reply;
        }
        if (request.method != "GET")
            return OssError(405, "MethodNotAllowed",
                            "The specified method is not allowed against this resource.");
        // Tested before location and listing, which are GET requests on the bucket as well; the
        // plain listing is what remains.
        if (query("uploads"))
            return ListUploads(
                ObjectRequest{request, target.bucket, "", dialect, *body, queryPairs});
        if (bucketLocation)
            return HttpResponse::Text(
                200, "application/xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint>" +
                    XmlEscape(options.ossRegion) + "</LocationConstraint>\n");
        // Without list-type the request is version 1. The two versions differ in how they continue
        // a page and in a few reply elements, and they share the scan below.
        const std::string* listType = query("list-type");
        if (listType && *listType != "2")
            return OssError(400, "InvalidArgument", "list-type must be 2.");
        const bool v2 = listType != nullptr;
        std::string prefix, marker, delimiter, startAfter, token, encoding;
        int64_t maxKeys = 1000;
        for (const auto& [k, v] : queryPairs) {
            if (k == "prefix")
                prefix = v;
            else if (k == "marker")
                marker = v;
            else if (k == "delimiter")
                delimiter = v;
            else if (k == "start-after")
                startAfter = v;
            else if (k == "continuation-token")
                token = v;
            else if (k == "encoding-type")
                encoding = v;
            else if (k == "max-keys") {
                // Five digits at most keep std::stoll within range. A larger request is cut to the
                // limit and not refused, so 99999 gives 1000.
                if (v.empty() || v.size() > 5 ||
                    !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return OssError(400, "InvalidArgument",
                                    "max-keys must be a number from 0 to 1000.");
                maxKeys = std::min<int64_t>(1000, std::stoll(v));
            }
        }
        if (!encoding.empty() && encoding != "url")
            return OssError(400, "InvalidArgument", "encoding-type must be url.");
        // Version 2 continues after its token (the last key or prefix of the page before, in
        // base64) or after start-after; version 1 after its marker.
        std::string after = v2 ? startAfter : marker;
        // Tests for presence, so a token sent empty is refused and does not silently restart the
        // listing.
        if (v2 && query("continuation-token")) {
            std::string last;
            if (token.empty() || !storage::Base64Decode(token, &last))
                return OssError(400, "InvalidArgument",
                                "The continuation token provided is incorrect.");
            // A client may repeat start-after on every page. Taking the later of the two keeps it
            // moving: start-after "b" with a token for "d" continues after "d".
            after = std::max(after, last);
        }
        // Percent-encoding comes first and XML escaping second, so that a client undoes them in
        // the opposite order.
        auto encode = [&](const std::string& text) {
            return XmlEscape(encoding == "url" ? text::PercentEncode(text, true) : text);
        };
        // Entries (keys, and common prefixes standing for every key that starts with them)
        // come in key order, each after `after`. The scan walks the key index from a cursor and
        // skips past a common prefix's keys by key range, so a page of prefixes costs one query
        // per prefix and no folder, however large, hides what follows it.
        auto commonPrefixOf = [&](const std::string& key) -> std::string {
            if (delimiter.empty() || key.compare(0, prefix.size(), prefix) != 0) return "";
            // Searches behind the requested prefix, so delimiters inside it do not count. With
            // prefix "a/" and delimiter "/", "a/b/c.txt" falls under "a/b/", while "a/x.txt" has
            // no common prefix and is listed itself.
            size_t at = key.find(delimiter, prefix.size());
            return at == std::string::npos ? "" : key.substr(0, at + delimiter.size());
        };
        std::string from = after;  // the scan's cursor: keys after it (or from it, inclusive)
        bool inclusive = false, exhausted = false;
        // With delimiter "/", a marker of "photos/" or "photos/x.jpg" resumes at "photos0", so the
        // prefix is not reported a second time.
        if (std::string covering = commonPrefixOf(after); !covering.empty()) {
            // The page before ended on this prefix (or inside it): resume after its keys.
            from = PrefixEnd(covering);
            inclusive = true;
            // An empty end means that no key can sort behind the prefix, so there is nothing left
            // to scan.
            exhausted = from.empty();
        }
        // Jumps over keys that sort before the prefix. The cursor becomes inclusive because a key
        // equal to the prefix matches it too, whereas a start point already within the prefix
        // stays exclusive.
        if (from < prefix) {
            from = prefix;
            inclusive = true;
        }
        const std::string end = PrefixEnd(prefix);  // "" : no upper bound
        std::string contents, prefixes, next;
        int64_t count = 0;
        bool truncated = false;
        std::vector<Store::Row> rows;
        // Another round is needed only after a common prefix. When plain keys fill the result, it
        // either comes back short or its last row finds the page full, and both end the loop.
        while (!exhausted) {
            // Asks for one row more than the page has room for, so its arrival shows that more
            // follows without a separate count. With max-keys 1000 the first round asks for 1001.
            const int64_t want = std::min<int64_t>(maxKeys - count + 1, 1001);
            // The values have to follow the placeholders of the statement: bucket, cursor, upper
            // bound if there is one, limit.
            std::vector<Store::Bind> binds = {target.bucket, from};
            if (!end.empty()) binds.emplace_back(end);
            binds.emplace_back(want);
            rows.clear();
            store.Exec(
                std::string("SELECT key, size, etag, modified FROM objects WHERE bucket = ? AND "
                            "key ") +
                    (inclusive ? ">=" : ">") + " ?" + (end.empty() ? "" : " AND key < ?") +
                    " ORDER BY key LIMIT ?",
                binds, &rows);
            // Fewer rows than requested means the index holds no more. This is set before the rows
            // are read because a common prefix among them overrides it: the rows behind it are
            // dropped and have to be queried again.
            exhausted = static_cast<int64_t>(rows.size()) < want;
            for (const auto& row : rows) {
                const std::string& key = *row[0];
                if (key.compare(0, prefix.size(), prefix) != 0) {
                    exhausted = true;
                    break;
                }
                // A row is in hand but the page is full, so more follows. With max-keys 0 the
                // reply still says it is not truncated, as there is no last entry to continue
                // from.
                if (count == maxKeys) {
                    truncated = maxKeys > 0;
                    exhausted = true;
                    break;
                }
                // A common prefix counts as one entry toward max-keys, just like a key.
                ++count;
                const std::string common = commonPrefixOf(key);
                if (!common.empty()) {
                    prefixes += "  <CommonPrefixes>\n    <Prefix>" + encode(common) +
                                "</Prefix>\n  </CommonPrefixes>\n";
                    // The prefix itself becomes the place to continue from. When it comes back as
                    // marker or token, the check ahead of the loop recognises it and resumes after
                    // its keys.
                    next = common;
                    // Setting the cursor past the prefix lets the next query skip its remaining
                    // keys through the index, without reading them.
                    from = PrefixEnd(common);
                    inclusive = true;
                    exhausted = from.empty();
                    break;  // the next query starts after the prefix's keys
                }
                // The columns are in the order of the query: key, size, entity tag, time. Keys and
                // prefixes are gathered apart because the reply gives all keys first, though the
                // scan meets them mixed.
                contents +=
                    "  <Contents>\n    <Key>" + encode(key) + "</Key>\n    <LastModified>" +
                    *row[3] + "</LastModified>\n    <ETag>" + XmlEscape(EtagFor(*row[2], dialect)) +
                    "</ETag>\n    <Type>Normal</Type>\n    <Size>" + *row[1] +
                    "</Size>\n    <StorageClass>Standard</StorageClass>\n    <Owner>\n      "
                    "<ID>devserver</ID>\n"
                    "      <DisplayName>devserver</DisplayName>\n    </Owner>\n  "
                    "</Contents>\n";
                // Kept up to date for each key, because which entry is the last of the page is
                // known only when the following row arrives.
                next = key;
                from = key;
                inclusive = false;
            }
        }
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult" +
                           std::string(dialect == Dialect::S3
                                           ? " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\""
                                           : "") +
                           ">\n  <Name>" + XmlEscape(target.bucket) + "</Name>\n  <Prefix>" +
                           encode(prefix) + "</Prefix>\n";
        if (v2) {
            if (!startAfter.empty())
                body += "  <StartAfter>" + encode(startAfter) + "</StartAfter>\n";
            if (query("continuation-token"))
                body += "  <ContinuationToken>" + XmlEscape(token) + "</ContinuationToken>\n";
            // Counts keys and common prefixes together.
            body += "  <KeyCount>" + std::to_string(count) + "</KeyCount>\n";
        } else {
            body += "  <Marker>" + encode(marker) + "</Marker>\n";
        }
        body += "  <MaxKeys>" + std::to_string(maxKeys) + "</MaxKeys>\n  <Delimiter>" +
                encode(delimiter) + "</Delimiter>\n  <IsTruncated>" +
                (truncated ? "true" : "false") + "</IsTruncated>\n";
        if (!encoding.empty()) body += "  <EncodingType>url</EncodingType>\n";
        // The token is the last entry in Base64, which the decoding above undoes, so the server
        // keeps nothing between pages. Version 1 returns the same entry as a readable marker.
        if (truncated && v2)
            body += "  <NextContinuationToken>" + XmlEscape(storage::Base64(next)) +
                    "</NextContinuationToken>\n";
        else if (truncated)
            body += "  <NextMarker>" + encode(next) + "</NextMarker>\n";
        body += contents + prefixes + "</ListBucketResult>\n";
        return HttpResponse::Text(200, "application/xml", body);
    }

    // ---- object level
    if (!IsValidKey(target.key))
        return OssError(400, "InvalidObjectName", "The specified object name is not valid.",
                        {{"ObjectName", target.key}});
    // Holds references to the request, the payload and the parsed query, all of which end with
    // this call, so a handler must not keep it for later.
    const ObjectRequest object{request, target.bucket, target.key, dialect, *body, queryPairs};
    // Comes ahead of the choice by method, since parts are sent with PUT and listed with GET and
    // would otherwise be handled as whole objects.
    if (query("uploadId") || (request.method == "POST" && query("uploads")))
        return MultipartUpload(object);
    const std::string file = ObjectPath(target.bucket, target.key);

    if (request.method == "PUT") {
        // Conditional writes: "If-None-Match: *" creates only; other conditions are not
        // implemented (ignoring them would overwrite what the client meant to keep).
        if (request.HasHeader("If-Match") ||
            (request.HasHeader("If-None-Match") &&
             text::TrimBlanks(request.Header("If-None-Match")) != "*"))
            return OssError(501, "NotImplemented",
                            "Conditional writes other than If-None-Match: * "
                            "are not implemented here.");
        // Collected before the lock is taken and before any file is written, so oversized metadata
        // leaves nothing behind.
        std::string headers, problem;
        if (!StoredHeaders(request, &headers, &problem))
            return OssError(400, "MetadataTooLarge", problem);
        // Held from the existence check to the commit. Otherwise two creating writes could both
        // find the key absent, and the second would overwrite the first.
        std::lock_guard lock(_objectWriteMutex);
        if (request.HasHeader("If-None-Match") &&
            store.Scalar("SELECT 1 FROM objects WHERE bucket = ? AND key = ?",
                         {target.bucket, target.key}))
            return OssError(412, "PreconditionFailed",
                            "At least one of the pre-conditions you specified did not hold.",
                            {{"Condition", "If-None-Match"}});
        std::error_code ec;
        // A failure here does not throw. It shows when the temporary file cannot be opened and is
        // answered as an internal error.
        fs::create_directories(fs::path(file).parent_path(), ec);
        // Lies in the directory of the final file, so the later rename stays within one file
        // system, and readers never meet a half-written object under its real name.
        const std::string temp = file + "." + storage::RandomHex(6) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(body->data(), static_cast<std::streamsize>(body->size()));
            if (!out) {
                out.close();
                fs::remove(temp, ec);
                return OssError(500, "InternalError", "Cannot store the object.");
            }
        }
        // Stored in upper case, and EtagFor adapts it to whoever reads it. An object written
        // through one dialect can thus be read through the other.
        const std::string etag = storage::HexUpper(storage::Md5(*body));
        std::string contentType = request.Header("Content-Type");
        if (contentType.empty()) contentType = "application/octet-stream";
        // Hands over the temporary file: CommitObject either moves it into place or removes it, so
        // there is nothing to tidy up here.
        if (!CommitObject(target.bucket, target.key, temp, static_cast<int64_t>(body->size()), etag,
                          contentType, headers))
            return OssError(500, "InternalError", "Cannot store the object.");
        HttpResponse reply;
        reply.status = 200;
        reply.SetHeader("ETag", EtagFor(etag, dialect));
        // The same MD5 as in the entity tag, but as the Base64 of the raw bytes and not as hex.
        reply.SetHeader("Content-MD5", storage::Base64(storage::Md5(*body)));
        reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
        return reply;
    }
    // The anonymous flag goes along because only signed requests may change reply headers through
    // the query.
    if (read) return ReadObject(object, anonymous);
    if (request.method == "DELETE") {
        // Takes the write lock before the swap lock, in the same order as PUT, which holds the
        // first when CommitObject takes the second. The opposite order could deadlock with a write
        // in progress.
        std::lock_guard lock(_objectWriteMutex);
        std::unique_lock swap(_objectSwapMutex);
        std::error_code ec;
        // Removing a file that does not exist is no error, so deleting an unknown key is answered
        // 204 like any other.
        fs::remove(file, ec);
        store.Exec("DELETE FROM objects WHERE bucket = ? AND key = ?", {target.bucket, target.key});
        HttpResponse reply;
        reply.status = 204;
        reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
        return reply;
    }
    return OssError(405, "MethodNotAllowed",
                    "The specified method is not allowed against this resource.");
}

std::string State::ObjectPath(const std::string& bucket, const std::string& key) const {
    // The hash gives each key a name of 64 hex digits, so a key of 1023 bytes fits where file
    // systems limit a name to 255. Its first two digits choose one of 256 subdirectories, which
    // keeps the directories small: a hash starting with ab is stored under ab/.
    const std::string hash = storage::HexLower(storage::Sha256(key));
    return (fs::path(dataDir) / "objects" / bucket / hash.substr(0, 2) / hash).string();
}

// Makes a fully written temporary file the object, with its record. PUT calls it while holding
// _objectWriteMutex, which is not taken here, so a caller that checks a condition first has to
// hold that lock itself.
bool State::CommitObject(const std::string& bucket, const std::string& key, const std::string& temp,
                         int64_t size, const std::string& etag, const std::string& contentType,
                         const std::string& headers) {
    const std::string file = ObjectPath(bucket, key);
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    // Shuts out readers while record and file change. ReadObject takes both under the shared side
    // of this lock, so it cannot pair an old size or tag with new bytes.
    std::unique_lock swap(_objectSwapMutex);
    // Held from BEGIN to COMMIT, so that another thread taking the same mutex cannot slip its
    // statements into this transaction.
    std::lock_guard transaction(store.Mutex());
    // IMMEDIATE claims SQLite's write lock at once, so a busy database is noticed before the file
    // is touched.
    if (!store.Exec("BEGIN IMMEDIATE")) {
        fs::remove(temp, ec);
        return false;
    }
    // The record is written first because it can be rolled back. If the insert fails, the old file
    // has not been replaced yet.
    bool ok = store.Exec(
        "INSERT OR REPLACE INTO objects(bucket, key, size, etag, content_type, modified, headers) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        {bucket, key, size, etag, contentType, IsoDate(), headers});
    if (ok) {
        // The rename replaces an existing file in one step. A reader that already opened the old
        // one goes on reading the old bytes through its descriptor.
        fs::rename(temp, file, ec);
        ok = !ec;
    }
    if (!ok) {
        // Restores the earlier record, which still matches the file left in place.
        store.Exec("ROLLBACK");
        fs::remove(temp, ec);
        return false;
    }
    return store.Exec("COMMIT");
}

HttpResponse State::ReadObject(const ObjectRequest& object, bool anonymous) {
    // The record and the open file are taken together; the bytes are read from the file after,
    // so a concurrent write that replaces the object cannot mix into this reply.
    std::vector<Store::Row> rows;
    int fd = -1;
    {
        // The shared side lets readers run side by side and holds off writers just for the query
        // and the open, not for the time it takes to send the object.
        std::shared_lock swap(_objectSwapMutex);
        store.Exec(
            "SELECT size, etag, content_type, modified, headers FROM objects WHERE bucket = ? "
            "AND key = ?",
            {object.bucket, object.key}, &rows);
        if (!rows.empty())
            fd = open(ObjectPath(object.bucket, object.key).c_str(), O_RDONLY | O_CLOEXEC);
    }
    // A record whose file cannot be opened is answered like an unknown key.
    if (rows.empty() || fd < 0) {
        if (fd >= 0) close(fd);
        return OssError(404, "NoSuchKey", "The specified key does not exist.",
                        {{"Key", object.key}});
    }
    struct stat info {};
    ResourceState resource;
    // In the quoted form and letter case of the dialect, as the client received it, so that the
    // conditions it sends back can be compared with it.
    resource.etag = EtagFor(*rows[0][1], object.dialect);
    // The stored time has to end in .000Z. One that does not parse counts as 0, the start of 1970.
    resource.modified = ParseTime(*rows[0][3], "%Y-%m-%dT%H:%M:%S.000Z").value_or(0);
    // Takes the size from the open file and not from the record, so ranges are worked out against
    // the bytes that will be sent.
    if (fstat(fd, &info) == 0) resource.size = static_cast<uint64_t>(info.st_size);
    const ReadPlan plan = PlanRead(object.http, resource);
    HttpResponse reply;
    // Until the descriptor is handed to the reply further down, each early return has to close it.
    if (plan.status == 412) {
        close(fd);
        return OssError(412, "PreconditionFailed",
                        "At least one of the pre-conditions you specified did not hold.",
                        {{"Condition", plan.condition}});
    }
    if (plan.status == 416) {
        close(fd);
        reply = OssError(416, "InvalidRange", "The requested range is not satisfiable.",
                         {{"RangeRequested", object.http.Header("Range")},
                          {"ActualObjectSize", std::to_string(resource.size)}});
        // Adds the read headers to the error reply as well, from the same plan and resource as a
        // successful read.
        SetReadHeaders(reply, plan, resource);
        return reply;
    }
    reply.status = plan.status;
    reply.SetFileBody(fd, plan.first, plan.length);  // sent from the file by the transport
    reply.SetHeader("Content-Type", rows[0][2].value_or("application/octet-stream"));
    SetReadHeaders(reply, plan, resource);
    // Stored reply headers: content headers as sent, user metadata under the dialect's prefix.
    if (rows[0][4]) {
        // The prefix comes from the reader and not from the writer: metadata stored as
        // "meta:color" by an S3 upload reaches an OSS client as x-oss-meta-color.
        const std::string metaPrefix =
            object.dialect == Dialect::S3 ? "x-amz-meta-" : "x-oss-meta-";
        // Stored text that does not parse to an object is passed over, and the object is still
        // served without those headers.
        if (auto stored = json::Parse(*rows[0][4]); stored && stored->is_object())
            for (const auto& [name, value] : stored->items()) {
                // get<std::string>() would throw on another type.
                if (!value.is_string()) continue;
                if (name.rfind("meta:", 0) == 0)
                    reply.SetHeader(metaPrefix + name.substr(5), value.get<std::string>());
                else
                    reply.SetHeader(name, value.get<std::string>());
            }
    }
    reply.SetHeader("x-oss-object-type", "Normal");
    reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
    // Reply headers a (presigned) request may ask for.
    static const std::pair<const char*, const char*> overrides[] = {
        {"response-content-type", "Content-Type"},
        {"response-content-disposition", "Content-Disposition"},
        {"response-content-encoding", "Content-Encoding"},
        {"response-content-language", "Content-Language"},
        {"response-cache-control", "Cache-Control"},
        {"response-expires", "Expires"}};
    // Applied last, after the stored content type and headers, so that a requested value has the
    // final word. Anonymous requests cannot use it; their parameters are ignored without an error.
    for (const auto& [param, header] : overrides)
        if (const std::string* value = object.Query(param); value && !anonymous)
            reply.SetHeader(header, *value);
    return reply;
}

}  // namespace velk::devserver
