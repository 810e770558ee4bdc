#pragma once
// What the object store's handlers share: its two dialects, its XML error body and entity tags,
// and the request as the handlers see it once it is authenticated.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Http.h"

namespace velk::devserver {

// The two dialects differ in what they answer: S3 clients get lower-case ETags, the S3
// namespace on listings and x-amz-meta-* headers; OSS clients get upper-case ETags and
// x-oss-meta-* headers.
enum class Dialect { Oss, S3 };

std::string XmlEscape(std::string_view text);
/// The store's XML error body ("<Error><Code>…"), with `extra` elements after the request id.
HttpResponse OssError(int status, const std::string& code, const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& extra = {});
/// A stored entity tag (hex digits, "-N" for multipart objects) as the dialect answers it.
std::string EtagFor(const std::string& stored, Dialect dialect);
/// The XML namespace attribute of result documents in the dialect (" xmlns=…" or "").
std::string XmlNamespace(Dialect dialect);

/// Reply headers an upload asks to keep, as a JSON object: its content headers, and its user
/// metadata (x-amz-meta-* or x-oss-meta-*, kept as "meta:<name>" and answered under the
/// reader's prefix). False with `problem` when the metadata is over 2 KB.
bool StoredHeaders(const HttpRequest& request, std::string* out, std::string* problem);

/// An authenticated request to one object (or bucket) of the store.
struct ObjectRequest {
    const HttpRequest& http;
    std::string bucket;
    std::string key;
    Dialect dialect = Dialect::Oss;
    const std::string& body;  // decoded payload
    const std::vector<std::pair<std::string, std::string>>& query;

    /// The decoded query parameter `name`, or nullptr when absent.
    const std::string* Query(std::string_view name) const {
        for (const auto& [k, v] : query)
            if (k == name) return &v;
        return nullptr;
    }
};

/// The text between the first <tag> and its </tag> in `xml` at or after `*at` (advanced past it),
/// XML entities decoded; nullopt when there is none.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, size_t* at);

}  // namespace velk::devserver
