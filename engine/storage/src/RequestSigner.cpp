#include "velk/storage/RequestSigner.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "velk/storage/Digest.h"
#include "velk/text/HttpDate.h"
#include "velk/text/PercentEncoding.h"
#include "velk/text/Text.h"

namespace velk::storage {

namespace {

// The numeric stamps of the V4 schemes ("20270105T035500Z", "20270105").
std::string FormatTime(std::time_t now, const char* format) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Expects lowerName in lower case and returns the first match. An absent header gives "", which
// SignV1 turns into the empty line its format needs.
std::string HeaderValue(const HeaderList& headers, std::string_view lowerName) {
    for (const auto& [name, value] : headers)
        if (text::ToLower(name) == lowerName) return value;
    return {};
}

// Query parameters that take part in the V1 canonical resource (the service's sub-resources).
bool IsV1Subresource(const std::string& name) {
    // The comparison is case-sensitive. Listing parameters such as prefix, marker and max-keys are
    // not in the set, so they are sent but stay out of the V1 signature.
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
    return names.count(name) != 0;
}

HeaderList SignV1(const SignableRequest& r, const Credentials& c, std::time_t now) {
    const std::string date = text::FormatHttpDate(now);
    std::vector<std::pair<std::string, std::string>> ossHeaders;
    for (const auto& [name, value] : r.headers) {
        std::string lower = text::ToLower(name);
        if (lower.rfind("x-oss-", 0) == 0)
            ossHeaders.emplace_back(lower, std::string(text::TrimBlanks(value)));
    }
    std::stable_sort(ossHeaders.begin(), ossHeaders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string resource = "/";
    if (!r.bucket.empty()) resource += r.bucket + "/" + r.key;
    std::vector<std::pair<std::string, std::string>> sub;
    for (const auto& pair : r.query)
        if (IsV1Subresource(pair.first)) sub.push_back(pair);
    std::sort(sub.begin(), sub.end());
    for (size_t i = 0; i < sub.size(); ++i) {
        resource += (i == 0 ? "?" : "&") + sub[i].first;
        if (!sub[i].second.empty()) resource += "=" + sub[i].second;
    }
    std::string toSign = r.method + "\n" + HeaderValue(r.headers, "content-md5") + "\n" +
                         HeaderValue(r.headers, "content-type") + "\n" + date + "\n";
    for (const auto& [name, value] : ossHeaders) toSign += name + ":" + value + "\n";
    toSign += resource;
    const std::string signature = Base64(HmacSha1(c.accessKeySecret, toSign));
    return {{"Date", date}, {"Authorization", "OSS " + c.accessKeyId + ":" + signature}};
}

HeaderList SignV4(const SignableRequest& r, bool s3, const Credentials& c,
                  const std::string& region, std::time_t now) {
    const std::string stamp = FormatTime(now, "%Y%m%dT%H%M%SZ");
    const std::string day = stamp.substr(0, 8);
    const std::string algorithm = s3 ? "AWS4-HMAC-SHA256" : "OSS4-HMAC-SHA256";
    const std::string service = s3 ? "s3" : "oss";
    const std::string terminator = s3 ? "aws4_request" : "aliyun_v4_request";
    const std::string dateHeader = s3 ? "x-amz-date" : "x-oss-date";
    const std::string hashHeader = s3 ? "x-amz-content-sha256" : "x-oss-content-sha256";
    const std::string payload = r.payloadHash.empty() ? "UNSIGNED-PAYLOAD" : r.payloadHash;

    HeaderList added = {{dateHeader, stamp}, {hashHeader, payload}};

    // Canonical headers. S3 signs exactly the headers it names; the OSS scheme always signs
    // Content-Type, Content-MD5 and every x-oss-* header and names the extra ones (here: host).
    std::map<std::string, std::string> canonical;
    std::set<std::string> named;
    auto add = [&](const std::string& name, const std::string& value, bool alwaysSigned) {
        std::string lower = text::ToLower(name);
        bool ossImplicit = !s3 && (lower == "content-type" || lower == "content-md5" ||
                                   lower.rfind("x-oss-", 0) == 0);
        if (!alwaysSigned && !ossImplicit && !s3) return;
        if (s3 || !ossImplicit) named.insert(lower);
        auto& slot = canonical[lower];
        const std::string trimmed(text::TrimBlanks(value));
        slot = slot.empty() ? trimmed : slot + "," + trimmed;
    };
    add("host", r.host, true);
    for (const auto& [name, value] : r.headers) add(name, value, false);
    for (const auto& [name, value] : added) add(name, value, false);

    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [k, v] : r.query)
        query.emplace_back(text::PercentEncode(k, false), text::PercentEncode(v, false));
    std::sort(query.begin(), query.end());
    std::string canonicalQuery;
    for (const auto& [k, v] : query) {
        if (!canonicalQuery.empty()) canonicalQuery += "&";
        canonicalQuery += k;
        if (s3 || !v.empty()) canonicalQuery += "=" + v;
    }
    // The OSS scheme's canonical URI is "/bucket/key" whatever the addressing; S3 signs the path.
    std::string uri = r.path;
    if (!s3) {
        uri = "/";
        if (!r.bucket.empty()) uri += r.bucket + "/" + text::PercentEncode(r.key, true);
    }
    std::string nameList;
    for (const auto& name : named) nameList += (nameList.empty() ? "" : ";") + name;

    std::string request = r.method + "\n" + uri + "\n" + canonicalQuery + "\n";
    for (const auto& [name, value] : canonical) request += name + ":" + value + "\n";
    request += "\n" + nameList + "\n" + payload;

    const std::string scope = day + "/" + region + "/" + service + "/" + terminator;
    const std::string toSign =
        algorithm + "\n" + stamp + "\n" + scope + "\n" + HexLower(Sha256(request));
    std::string key = HmacSha256((s3 ? "AWS4" : "aliyun_v4") + c.accessKeySecret, day);
    key = HmacSha256(key, region);
    key = HmacSha256(key, service);
    key = HmacSha256(key, terminator);
    const std::string signature = HexLower(HmacSha256(key, toSign));

    std::string auth = algorithm + " Credential=" + c.accessKeyId + "/" + scope + ",";
    auth += (s3 ? "SignedHeaders=" : "AdditionalHeaders=") + nameList + ",Signature=" + signature;
    added.emplace_back("Authorization", auth);
    return added;
}

}  // namespace

HeaderList SignRequest(const SignableRequest& request, SignatureVersion version,
                       const Credentials& credentials, const std::string& region, std::time_t now) {
    switch (version) {
        case SignatureVersion::OssV1:
            return SignV1(request, credentials, now);
        case SignatureVersion::OssV4:
            return SignV4(request, false, credentials, region, now);
        case SignatureVersion::S3V4:
            return SignV4(request, true, credentials, region, now);
    }
    // Reached just for a value outside the three enumerators; the request then gets no signature
    // headers.
    return {};
}

}  // namespace velk::storage
