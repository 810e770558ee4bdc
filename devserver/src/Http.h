#pragma once
// Transport-neutral request and reply types of the devserver, and the small parsers every
// endpoint shares (query strings, URL-encoded forms, multipart forms).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/json/Json.h"
#include "velk/text/HttpDate.h"
#include "velk/text/PercentEncoding.h"
#include "velk/text/Text.h"

namespace velk::devserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;   // as sent
    std::string path;     // decoded path (no query)
    std::string rawPath;  // path as sent (still percent-encoded)
    std::string query;    // raw query (after '?')
    HeaderList headers;
    std::string body;
    std::string peer;

    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    /// Decoded query parameter, or "".
    std::string Query(std::string_view name) const;
    bool HasQuery(std::string_view name) const;
};

/// A reply body that is a byte range of an open file: the transport sends it straight from the
/// file (sendfile over plain TCP). Owns the descriptor.
struct FileBody {
    FileBody(int fd, uint64_t offset, uint64_t length) : fd(fd), offset(offset), length(length) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    /// The bytes read into memory; false when the file is shorter than the range.
    bool Read(std::string* out) const;

    const int fd;
    const uint64_t offset;
    const uint64_t length;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::shared_ptr<const FileBody> file;  // when set, the body (and `body` is empty)

    /// Takes `fd` over: the reply's body is `length` bytes of it from `offset`.
    void SetFileBody(int fd, uint64_t offset, uint64_t length);
    /// The body's size, whichever form it has.
    uint64_t BodySize() const { return file ? file->length : body.size(); }
    void SetHeader(std::string name, std::string value);
    std::string Header(std::string_view name) const;
    static HttpResponse JsonReply(int status, const Json& value);
    static HttpResponse Text(int status, std::string contentType, std::string body);
};

/// Splits "a=1&b=2" into decoded pairs in order (a name without '=' has an empty value).
std::optional<std::vector<std::pair<std::string, std::string>>> ParseUrlEncoded(
    std::string_view text);

struct MultipartPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string data;
    bool isFile = false;
};

/// Parses a multipart/form-data body. `contentType` is the request's Content-Type header.
/// Returns nullopt (with `error`) for a malformed body.
std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view contentType,
                                                         std::string_view body, std::string* error);

/// Value of a parameter of a header value ("multipart/form-data; boundary=xyz" → "xyz").
std::string HeaderParam(std::string_view headerValue, std::string_view param);

/// Keeps a short prefix of a secret for log lines ("abcd…").
std::string Redact(std::string_view secret);

/// RFC 1123 date ("Tue, 22 Dec 2026 23:06:04 GMT") of the current time.
std::string HttpDate();
/// ISO 8601 date of the current time ("2026-12-22T23:06:04.000Z").
std::string IsoDate();

}  // namespace velk::devserver
