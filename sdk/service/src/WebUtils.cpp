/*
 * Writes and reads the service's error JSON, a status object with message, status "ERROR" and
 * messageId. FormatErrorCode and FormatErrorJson build it by hand with escaped texts, and
 * ParseErrorCode gets the id back out of a reply or falls back to the heading of an HTML error
 * page.
 */
#include "velk/sdk/service/WebUtils.h"

#include <cstdio>

#include "velk/base/VelkDebug.h"
#include "velk/json/Json.h"

namespace VelkSDK {

namespace json = velk::json;

namespace {

// JSON string content: quotes, backslashes and control characters escaped; the rest as is.
std::string EscapeJsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Without the cast, bytes of UTF-8 text could be negative where char is signed: 0xC3 would
        // be -61, pass the test below 0x20 and be escaped as a control character.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out;
}

// The content of the first <h1> element that opens and closes on one line; the match runs to
// the last "</h1>" of that line.
std::optional<std::string> FirstOneLineH1(std::string_view text) {
    constexpr std::string_view kOpen = "<h1>", kClose = "</h1>";
    // A heading not closed on its own line is skipped and the search goes on with the next one.
    for (size_t open = text.find(kOpen); open != std::string_view::npos;
         open = text.find(kOpen, open + 1)) {
        size_t start = open + kOpen.size();
        size_t lineEnd = text.find('\n', start);
        std::string_view line = text.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        // Searching from the end means that <h1>a</h1><h1>b</h1> yields a</h1><h1>b.
        size_t close = line.rfind(kClose);
        if (close != std::string_view::npos) return std::string(line.substr(0, close));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WebUtils::ParseErrorCode(std::string_view text) {
    auto parsed = json::Parse(text);
    if (parsed && parsed->is_object()) {
        const auto& status = json::Member(*parsed, "status");
        if (status.is_object()) {
            const auto& inner = json::Member(status, "status");
            if (inner.is_string() && inner.get<std::string>() == "ERROR")
                return json::Text(json::Member(status, "messageId"));
            // A status object that reports no error settles the matter; the HTML search is not
            // tried.
            return std::nullopt;
        }
    }
    // Reached for text that is not JSON and for JSON without a status object.
    return FirstOneLineH1(text);
}

// For "time_out_50" the result has "timeout" as message and "time_out_50" as messageId.
std::string WebUtils::FormatErrorCode(std::string_view code) {
    return FormatErrorJson("timeout", code);
}

std::string WebUtils::FormatErrorJson(std::string_view message, std::string_view messageId) {
    std::string out = "{\"status\" : {\"message\" : \"";
    out += EscapeJsonText(message);
    out += "\",\"status\" : \"ERROR\",\"messageId\" : \"";
    out += EscapeJsonText(messageId);
    out += "\"}}";
    return out;
}

}  // namespace VelkSDK
