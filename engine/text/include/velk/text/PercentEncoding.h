#pragma once
// Percent-encoding of URL parts, form fields and request-signature strings: one encoder for the
// HTTP client, the object-storage signer and the local services, the same bytes whatever the
// process locale.
#include <optional>
#include <string>
#include <string_view>

namespace velk::text {

/// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), and '/' when `keepSlash`, as %XX
/// with upper-case hex digits: the form signatures and form bodies use (a space is %20).
std::string PercentEncode(std::string_view text, bool keepSlash = false);
/// Undoes %XX escapes (either case of hex digit), and '+' as a space when `plusIsSpace` (form
/// bodies and query strings); nothing when an escape is cut short or not hex.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

}  // namespace velk::text
