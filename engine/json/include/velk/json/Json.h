#pragma once
// The JSON value used across the system: nlohmann's ordered_json (members keep insertion order)
// plus readers that treat an absent member as an empty value (text "", number 0) and never throw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velk {

using Json = nlohmann::ordered_json;

namespace json {

/// The shared empty value that absent members and out-of-range elements read as.
const Json& Empty();

/// Member `key` of an object, or the empty value when absent or when `value` is no object.
const Json& Member(const Json& value, std::string_view key);
/// Element `index` of an array, or the empty value.
const Json& Element(const Json& value, size_t index);
/// Follows a dotted path of members ("data.s3_result_path.result").
const Json& Path(const Json& value, std::string_view dottedPath);

/// Value as text: strings as they are, numbers and booleans as written, null/absent as "",
/// objects and arrays as compact JSON.
std::string Text(const Json& value);
/// Value as an integer: numbers (truncated), numeric strings; anything else 0.
int64_t Int(const Json& value);
/// Value as a float: numbers, numeric strings; anything else 0.
double Float(const Json& value);
/// true for true, non-zero numbers and the text "true"/"True"; otherwise false.
bool Bool(const Json& value);

/// Deepest nesting of arrays and objects that Parse accepts by default. Writing and freeing
/// a value recurse once per level, so every parsed value stays far from the stack's end.
constexpr int kMaxDepth = 64;

/// True when arrays and objects in `text` (outside strings) nest deeper than `limit` levels.
/// One pass, no recursion; stops at the first level past the limit.
bool ExceedsDepth(std::string_view text, int limit = kMaxDepth);

/// Parses text. On failure returns nullopt and, when given, sets `error` to a short reason.
/// Text nesting deeper than `maxDepth` levels is refused before it is parsed.
std::optional<Json> Parse(std::string_view text, std::string* error = nullptr,
                          int maxDepth = kMaxDepth);
/// Compact writing, members in insertion order, standard escaping (invalid UTF-8 replaced).
std::string Compact(const Json& value);
/// Indented writing (`indent` spaces).
std::string Pretty(const Json& value, int indent = 2);

}  // namespace json
}  // namespace velk
