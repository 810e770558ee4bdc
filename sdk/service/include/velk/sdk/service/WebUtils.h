#pragma once
// Error replies to error codes, and error codes to the error JSON the service client passes
// around for every failure that did not come from a readable reply:
//   {"status" : {"message" : "timeout","status" : "ERROR","messageId" : "CODE"}}
#include <optional>
#include <string>
#include <string_view>

namespace VelkSDK {

struct WebUtils {
    /// The "messageId" of a {"status":{"status":"ERROR",...}} reply; otherwise, for a text that
    /// is no such JSON, the content of the first one-line <h1> element; otherwise none.
    static std::optional<std::string> ParseErrorCode(std::string_view text);
    /// The error JSON with CODE = `code`. Quotes, backslashes and control characters in the code
    /// are escaped so that the result stays one well-formed JSON object whatever the code holds.
    static std::string FormatErrorCode(std::string_view code);
    /// The same shape with `message` in place of "timeout".
    static std::string FormatErrorJson(std::string_view message, std::string_view messageId);
};

}  // namespace VelkSDK
