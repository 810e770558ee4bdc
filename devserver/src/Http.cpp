/*
 * Looks up headers and query parameters, builds replies, and parses URL-encoded and multipart
 * text. Header names match without regard to case and query names exactly; where a name occurs
 * twice, the first one wins. A lookup gives an empty string both for an absent name and for an
 * empty value, so callers that must tell them apart use HasHeader or HasQuery. The two form
 * parsers reject the whole input when one piece is malformed and never return a partial result.
 */
#include "Http.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>

namespace velk::devserver {

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (text::EqualsIgnoreCase(key, name)) return value;
    return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
    for (const auto& header : headers)
        if (text::EqualsIgnoreCase(header.first, name)) return true;
    return false;
}

// Parses the whole query again on each call. One pair that cannot be decoded makes every parameter
// read as absent, the well-formed ones included.
std::string HttpRequest::Query(std::string_view name) const {
    auto pairs = ParseUrlEncoded(query);
    if (!pairs) return {};
    for (const auto& [key, value] : *pairs)
        if (key == name) return value;
    return {};
}

bool HttpRequest::HasQuery(std::string_view name) const {
    auto pairs = ParseUrlEncoded(query);
    if (!pairs) return false;
    for (const auto& pair : *pairs)
        if (pair.first == name) return true;
    return false;
}

// Replaces the first header of that name and keeps its stored spelling, so this method never adds
// a second header with the same name.
void HttpResponse::SetHeader(std::string name, std::string value) {
    for (auto& header : headers) {
        if (text::EqualsIgnoreCase(header.first, name)) {
            header.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (text::EqualsIgnoreCase(key, name)) return value;
    return {};
}

HttpResponse HttpResponse::JsonReply(int status, const Json& value) {
    return Text(status, "application/json; charset=utf-8", json::Compact(value));
}

FileBody::~FileBody() {
    if (fd >= 0) ::close(fd);
}

// Sizes the output first and fills it in place. pread leaves the descriptor's file position alone,
// so replies sharing this body do not disturb each other's reads.
bool FileBody::Read(std::string* out) const {
    out->assign(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n =
            ::pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the range did. The output then still has its full
        // length, with zero bytes after what was read, so callers must not use it.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void HttpResponse::SetFileBody(int fd, uint64_t offset, uint64_t length) {
    // BodySize and the transport go by the file once it is set; an old text body must not linger
    // beside it.
    body.clear();
    file = std::make_shared<const FileBody>(fd, offset, length);
}

HttpResponse HttpResponse::Text(int status, std::string contentType, std::string body) {
    HttpResponse response;
    response.status = status;
    response.SetHeader("Content-Type", std::move(contentType));
    response.body = std::move(body);
    return response;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseUrlEncoded(
    std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The bound includes text.size(), so empty text or a trailing '&' gives one last empty item,
    // which is skipped: "a=1&" yields a single pair.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            // Splitting comes before decoding, so an encoded '&' or '=' stays inside its name or
            // value. Only the first '=' separates: "a=b=c" gives "a" and "b=c".
            size_t eq = item.find('=');
            auto key = text::PercentDecode(item.substr(0, eq), true);
            auto value = eq == std::string_view::npos
                             ? std::optional<std::string>("")
                             : text::PercentDecode(item.substr(eq + 1), true);
            if (!key || !value) return std::nullopt;
            out.emplace_back(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return out;
}

std::string HeaderParam(std::string_view headerValue, std::string_view param) {
    size_t pos = 0;
    while (pos < headerValue.size()) {
        size_t semi = headerValue.find(';', pos);
        if (semi == std::string_view::npos) semi = headerValue.size();
        std::string_view item = headerValue.substr(pos, semi - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        size_t eq = item.find('=');
        // Items without '=' are passed over, which is how the leading media type or "form-data" is
        // skipped.
        if (eq != std::string_view::npos && text::EqualsIgnoreCase(item.substr(0, eq), param)) {
            std::string_view value = item.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            // The length check keeps a lone quote from counting as both the opening and the
            // closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        pos = semi + 1;
    }
    return {};
}

std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view contentType,
                                                         std::string_view body,
                                                         std::string* error) {
    auto fail = [&](const char* why) -> std::optional<std::vector<MultipartPart>> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (text::ToLower(contentType).rfind("multipart/form-data", 0) != 0)
        return fail("not a multipart form");
    // Read from the header as sent, not from the lower-cased copy above, because boundaries are
    // case-sensitive.
    std::string boundary = HeaderParam(contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200) return fail("missing multipart boundary");
    const std::string delimiter = "--" + boundary;
    // Whatever precedes the first delimiter is skipped.
    size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos) return fail("multipart boundary not found");
    std::vector<MultipartPart> parts;
    while (true) {
        // On each pass pos is at the start of a delimiter already matched, so pos stays within the
        // body and the substr calls below cannot throw.
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--") break;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return fail("malformed multipart delimiter");
        pos += 2;
        size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string_view::npos) return fail("malformed multipart part headers");
        MultipartPart part;
        std::string_view headerBlock = body.substr(pos, headerEnd - pos);
        size_t line = 0;
        while (line <= headerBlock.size()) {
            size_t eol = headerBlock.find("\r\n", line);
            if (eol == std::string_view::npos) eol = headerBlock.size();
            std::string_view header = headerBlock.substr(line, eol - line);
            size_t colon = header.find(':');
            if (colon != std::string_view::npos) {
                std::string_view name = header.substr(0, colon);
                std::string_view value = header.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                if (text::EqualsIgnoreCase(name, "Content-Disposition")) {
                    part.name = HeaderParam(value, "name");
                    // Judged by the parameter's presence, not its value: browsers send an empty
                    // filename for a file field with nothing chosen, and that still is a file
                    // part.
                    part.isFile = value.find("filename=") != std::string_view::npos;
                    part.filename = HeaderParam(value, "filename");
                } else if (text::EqualsIgnoreCase(name, "Content-Type")) {
                    part.contentType = std::string(value);
                }
            }
            line = eol + 2;
        }
        size_t dataStart = headerEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the data:
        // "abc\r\n--xyz" yields "abc". The search needs that break even when the part is empty.
        size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string_view::npos) return fail("unterminated multipart part");
        part.data = std::string(body.substr(dataStart, next - dataStart));
        parts.push_back(std::move(part));
        if (parts.size() > 64) return fail("too many multipart parts");
        // Steps over the line break only, leaving pos on the "--" that the next pass expects.
        pos = next + 2;
    }
    return parts;
}

std::string Redact(std::string_view secret) {
    // A secret this short would be shown whole by the prefix below.
    if (secret.size() <= 4) return "***";
    return std::string(secret.substr(0, 4)) + "...";
}

std::string HttpDate() {
    // Every reply carries it: formatted once a second per thread.
    thread_local std::time_t last = -1;
    // Each thread has its own copy, so no lock is needed; the initial -1 makes the first call
    // format the date.
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        text = text::FormatHttpDate(now);
        last = now;
    }
    return text;
}

std::string IsoDate() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the caller's struct, where gmtime would share a static one between threads.
    // The milliseconds are a fixed ".000", since time() counts whole seconds.
    gmtime_r(&now, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buffer;
}

}  // namespace velk::devserver
