#pragma once
// Absolute URLs taken apart by the transfer library's own URL parser, the one that later sends
// them: what a check here sees is what goes on the wire (user info, IPv6 literals, ports and
// percent-escapes included), with no third-party type in this header.
#include <optional>
#include <string>
#include <string_view>

namespace velk::net {

struct Url {
    std::string scheme;  ///< lower case ("https")
    std::string user;    ///< user info before '@' as written; empty when none
    std::string host;    ///< name, IPv4 address or bracketed IPv6 address ("[::1]")
    std::string port;    ///< as written; empty when none
    std::string path;    ///< "/" at least
    std::string query;   ///< after '?', as written; empty when none

    /// host[:port] as a Host header names it.
    std::string Authority() const { return port.empty() ? host : host + ":" + port; }
};

/// Parses `text` as an absolute URL of any scheme. With `defaultScheme`, text without a scheme
/// ("storage.example.com:9000") takes that one; without it, such text is refused (a relative
/// address is never guessed into a host name). Nothing, and the reason in `error`, when the text
/// is no URL.
std::optional<Url> ParseUrl(std::string_view text, std::string* error = nullptr,
                            const char* defaultScheme = nullptr);

}  // namespace velk::net
