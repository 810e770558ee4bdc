/*
 * Unwraps a chunk-framed upload body into its plain payload in one forward pass. A single offset
 * moves over the header, data and line ending of each chunk, and a chunk's length is checked
 * against what is left before its data is taken. With a signature callback each chunk is verified
 * before its data is appended; without one, trailer lines are read after the last chunk. The first
 * problem drops the partial payload and returns only an error.
 */
#include "AwsChunked.h"

#include "Http.h"
#include "velk/storage/Digest.h"

namespace velk::devserver {

namespace {

AwsChunkedResult Fail(std::string why) {
    AwsChunkedResult r;
    r.error = std::move(why);
    return r;
}

bool ParseHexSize(std::string_view text, size_t* out) {
    // Fifteen hex digits are 60 bits, so the value can't overflow a 64-bit size_t. "1f" gives 1 *
    // 16 + 15 = 31.
    if (text.empty() || text.size() > 15) return false;
    size_t value = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<size_t>(d);
    }
    *out = value;
    return true;
}

}  // namespace

AwsChunkedResult DecodeAwsChunked(
    std::string_view body,
    const std::function<std::string(const std::string& previous, std::string_view data)>&
        chunkSignature,
    std::string seedSignature) {
    AwsChunkedResult result;
    std::string previous = std::move(seedSignature);
    size_t at = 0;
    for (;;) {
        size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) return Fail("a chunk header is cut off");
        std::string_view line = body.substr(at, lineEnd - at);
        at = lineEnd + 2;
        std::string_view sizeText = line.substr(0, line.find(';'));
        size_t size = 0;
        if (!ParseHexSize(sizeText, &size)) return Fail("a chunk size is not hexadecimal");
        // Subtracting from the body size can't wrap, since the offset is at most the body size
        // here; adding a huge size to the offset could.
        if (size > body.size() - at) return Fail("a chunk is longer than the body");
        std::string_view data = body.substr(at, size);
        if (chunkSignature) {
            const std::string_view key = ";chunk-signature=";
            size_t sig = line.find(key);
            if (sig == std::string_view::npos) return Fail("a chunk has no signature");
            // Upper-case hex from the client is accepted, so the callback has to return lower case
            // to match.
            std::string given = text::ToLower(line.substr(sig + key.size()));
            std::string expected = chunkSignature(previous, data);
            if (!storage::ConstantTimeEquals(expected, given))
                return Fail("a chunk signature does not match");
            previous = expected;
        }
        at += size;
        // The zero chunk leaves before the CRLF check because what follows depends on the form: a
        // lone CRLF when signed, trailer lines when not.
        if (size == 0) break;
        if (body.substr(at, 2) != "\r\n") return Fail("a chunk does not end with CRLF");
        at += 2;
        result.data.append(data);
    }
    if (chunkSignature) {
        if (body.substr(at) != "\r\n") return Fail("bytes follow the last chunk");
    } else {
        // Trailer lines, then an empty line.
        for (;;) {
            size_t lineEnd = body.find("\r\n", at);
            if (lineEnd == std::string_view::npos) return Fail("the trailer is cut off");
            std::string_view line = body.substr(at, lineEnd - at);
            at = lineEnd + 2;
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0)
                return Fail("a trailer is malformed");
            std::string value(line.substr(colon + 1));
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.erase(0, 1);
            result.trailers.emplace_back(text::ToLower(line.substr(0, colon)), value);
        }
        if (at != body.size()) return Fail("bytes follow the trailer");
    }
    result.ok = true;
    return result;
}

}  // namespace velk::devserver
