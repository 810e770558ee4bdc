#pragma once
// ASCII case folding and trimming for protocol and file-format text. Only the bytes A-Z / a-z
// change case and only ASCII white space is trimmed, whatever the process locale; every other
// byte (UTF-8 included) passes through unchanged.
#include <string>
#include <string_view>

namespace velk::text {

char ToLower(char c);
char ToUpper(char c);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
/// Equal after ASCII case folding.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
/// `s` ends with `suffix` after ASCII case folding.
bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix);

/// Space, tab, CR, LF, form feed and vertical tab.
bool IsSpace(char c);
/// A-Z, a-z and 0-9 only (std::isalnum also takes the letters of a Latin-1 locale).
bool IsAlnum(char c);
/// Without leading and trailing ASCII white space.
std::string_view Trim(std::string_view s);
/// Without leading and trailing spaces and tabs only (the optional white space around HTTP
/// header values; a CR or LF stays and so stays visible to the checks that refuse it).
std::string_view TrimBlanks(std::string_view s);

}  // namespace velk::text
