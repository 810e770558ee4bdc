#pragma once
// HTTP dates ("Mon, 05 Jan 2027 03:55:00 GMT", the IMF-fixdate form) written and read in
// English whatever the process locale: they travel in headers and request signatures, where a
// localised day or month name ("Mo, 05 Jan") breaks the peer.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velk::text {

/// `when` (seconds since the epoch, UTC) as an HTTP date.
std::string FormatHttpDate(std::time_t when);
/// The time of an HTTP date: the IMF-fixdate form, or the obsolete RFC 850 and asctime forms
/// that HTTP readers must still take; blanks around it are ignored; nothing when `text` is not
/// one.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace velk::text
