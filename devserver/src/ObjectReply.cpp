/*
 * Turns text, errors and entity tags into the form the two dialects answer, and takes apart what a
 * client sends: the elements of an XML body and the headers an upload wants kept. OssError escapes
 * through XmlEscape and gives body and header one request id. XmlElement keeps its place in an
 * offset owned by the caller, so repeated calls walk a document from front to back. StoredHeaders
 * packs an upload's headers into JSON, which State::ReadObject later unpacks into reply headers
 * under the reader's own prefix.
 */
#include "ObjectReply.h"

#include <optional>

#include "velk/json/Json.h"

#include "velk/storage/Digest.h"
#include "velk/text/Text.h"

namespace velk::devserver {

// Works byte by byte, so multi-byte UTF-8 passes unchanged: a<b&c becomes a&lt;b&amp;c. Escaping
// text twice would turn &lt; into &amp;lt;, so call it once, where the text enters the XML.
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

// Values in `extra` are escaped but their names are written as given, so a name must already be a
// valid XML element name.
HttpResponse OssError(int status, const std::string& code, const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& extra) {
    std::string id = storage::RandomHex(12);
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

// The quotes are part of the result, so XML output has to escape it again. Stored ab12-3 is
// answered as "AB12-3" to OSS and "ab12-3" to S3.
std::string EtagFor(const std::string& stored, Dialect dialect) {
    return "\"" + (dialect == Dialect::S3 ? text::ToLower(stored) : text::ToUpper(stored)) + "\"";
}

std::string XmlNamespace(Dialect dialect) {
    return dialect == Dialect::S3 ? " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"" : "";
}

// Matches the bare tag, so an element with attributes is not found. `*at` moves only on success; a
// failed search leaves it where it was.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, size_t* at) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    size_t start = xml.find(open, *at);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    size_t end = xml.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    *at = end + close.size();
    std::string out;
    std::string_view raw = xml.substr(start, end - start);
    static const std::pair<std::string_view, char> entities[] = {{"&quot;", '"'},  {"&amp;", '&'},
                                                                 {"&lt;", '<'},    {"&gt;", '>'},
                                                                 {"&apos;", '\''}, {"&#34;", '"'}};
    // Steps over a whole entity at once, so decoded text is not decoded again: &amp;lt; gives &lt;
    // and not <. An entity outside the table is copied as it stands.
    for (size_t i = 0; i < raw.size();) {
        bool replaced = false;
        if (raw[i] == '&')
            for (const auto& [entity, c] : entities)
                if (raw.substr(i, entity.size()) == entity) {
                    out.push_back(c);
                    i += entity.size();
                    replaced = true;
                    break;
                }
        if (!replaced) out.push_back(raw[i++]);
    }
    return out;
}

// Reply headers an upload asks to keep, as a JSON object: its content headers, and its user
// metadata (x-amz-meta-* or x-oss-meta-*, kept as "meta:<name>" and answered under the
// reader's prefix). False when the metadata is over 2 KB.
bool StoredHeaders(const HttpRequest& request, std::string* out, std::string* problem) {
    static const std::pair<const char*, const char*> kept[] = {
        {"cache-control", "Cache-Control"},
        {"content-disposition", "Content-Disposition"},
        {"content-language", "Content-Language"},
        {"expires", "Expires"}};
    Json stored = Json::object();
    size_t metaBytes = 0;
    // A new slot is null and takes the value; a repeated header is joined with a comma, so values
    // 1 and 2 are stored as "1,2".
    auto add = [&](const std::string& name, const std::string& value) {
        auto& slot = stored[name];
        slot = slot.is_string() ? slot.get<std::string>() + "," + value : value;
    };
    for (const auto& [name, raw] : request.headers) {
        const std::string lower = text::ToLower(name);
        const std::string value(text::TrimBlanks(raw));
        if (lower == "content-encoding") {
            // "aws-chunked" names how the body was sent, not what the object is.
            std::string encodings;
            // "aws-chunked, gzip" leaves "gzip", while "aws-chunked" alone leaves nothing and no
            // Content-Encoding is stored. Without a further comma the search is clamped to the
            // end, which makes the next start pass the size and ends the loop.
            for (size_t start = 0; start <= value.size();) {
                size_t comma = std::min(value.find(',', start), value.size());
                std::string coding(text::TrimBlanks(value.substr(start, comma - start)));
                start = comma + 1;
                if (coding.empty() || text::EqualsIgnoreCase(coding, "aws-chunked")) continue;
                encodings += (encodings.empty() ? "" : ",") + coding;
            }
            if (!encodings.empty()) add("Content-Encoding", encodings);
            continue;
        }
        for (const auto& [from, to] : kept)
            if (lower == from) add(to, value);
        // Both prefixes are 11 characters long, and the strict comparison skips a header with no
        // name after its prefix. "x-amz-meta-a: bc" counts 3 bytes, the short name plus the value.
        if (lower.size() > 11 &&
            (lower.rfind("x-amz-meta-", 0) == 0 || lower.rfind("x-oss-meta-", 0) == 0)) {
            metaBytes += lower.size() - 11 + value.size();
            add("meta:" + lower.substr(11), value);
        }
    }
    // Exactly 2048 bytes still pass. On failure `*out` is left untouched.
    if (metaBytes > 2048) {
        *problem = "Your metadata headers exceed the maximum allowed metadata size (2 KB).";
        return false;
    }
    *out = json::Compact(stored);
    return true;
}

}  // namespace velk::devserver
