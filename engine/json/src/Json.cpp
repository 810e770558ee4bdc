/*
 * Reads JSON values without requiring callers to check for missing members or wrong types, and
 * wraps nlohmann's parsing and writing. Member, Element and Path return references into the given
 * value or to one shared null, so lookups can be chained and a miss simply carries through to
 * Text, Int, Float or Bool. Parse measures nesting before the library sees the text and reports
 * failure through its result.
 */
#include "velk/json/Json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velk::json {

const Json& Empty() {
    static const Json empty;
    return empty;
}

// The result may point into `value`, so it must not outlive it; copy it when reading from a
// temporary.
const Json& Member(const Json& value, std::string_view key) {
    if (!value.is_object()) return Empty();
    auto it = value.find(key);
    return it == value.end() ? Empty() : *it;
}

const Json& Element(const Json& value, size_t index) {
    // Both checks must come first: indexing a const array past its end is undefined, and indexing
    // another type throws.
    if (!value.is_array() || index >= value.size()) return Empty();
    return value[index];
}

// "a.b" reads member "a", then "b" inside it; an empty path gives `value` itself. Parts are member
// names only, so "list.0" doesn't reach into an array.
const Json& Path(const Json& value, std::string_view dottedPath) {
    const Json* cur = &value;
    while (!dottedPath.empty()) {
        size_t dot = dottedPath.find('.');
        std::string_view part = dottedPath.substr(0, dot);
        cur = &Member(*cur, part);
        // Needed to stop: npos + 1 wraps to 0, which would remove nothing and repeat the last part
        // forever.
        if (dot == std::string_view::npos) break;
        dottedPath.remove_prefix(dot + 1);
    }
    return *cur;
}

std::string Text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return {};
        case Json::value_t::string:
            // Taken directly, since Compact would add quotes and escapes.
            return value.get_ref<const std::string&>();
        default:
            return Compact(value);
    }
}

namespace {
// Reads a number at the start, after blanks, and ignores what follows: "12.5px" gives 12.5. False
// when no number is found or it is out of range.
bool ParseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr != b;
}
}  // namespace

int64_t Int(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    double d = 0;
    if (value.is_number_float()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        int64_t i = 0;
        // Whole-string integers skip the double, which would round past 2^53: "9007199254740993"
        // stays exact. "12.9" stops at the dot and is read as a double below, giving 12.
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return i;
        if (!ParseDouble(s, d)) return 0;
    } else if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    } else {
        return 0;
    }
    // from_chars also accepts "inf" and "nan", which have no integer value.
    if (!std::isfinite(d)) return 0;
    // Casting a double outside the int64_t range is undefined, so values near the limits or beyond
    // saturate: "1e30" gives the maximum.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

double Float(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        double d = 0;
        return ParseDouble(value.get_ref<const std::string&>(), d) ? d : 0.0;
    }
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return 0.0;
}

bool Bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        // Other text is false, including "1", although the number 1 is true.
        return s == "true" || s == "True" || s == "TRUE";
    }
    return false;
}

bool ExceedsDepth(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        // Brackets inside strings don't count. A backslash shields just the next character, so an
        // escaped quote doesn't end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closers stop at zero. With a limit of 1, "]][[" reaches 2 and is refused; a
            // count falling to -2 would let it through.
            --depth;
        }
    }
    return false;
}

std::optional<Json> Parse(std::string_view text, std::string* error, int maxDepth) {
    if (ExceedsDepth(text, maxDepth)) {
        if (error) *error = "nested deeper than " + std::to_string(maxDepth) + " levels";
        return std::nullopt;
    }
    // With exceptions off, bad text yields a discarded value. The text "null" is valid and returns
    // a null Json, not nullopt.
    Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded()) {
        if (error) {
            // Re-run with exceptions only to get the parser's position text.
            try {
                Json probe = Json::parse(text.begin(), text.end());
                (void)probe;
                *error = "invalid JSON";
            } catch (const std::exception& e) {
                *error = e.what();
            }
        }
        return std::nullopt;
    }
    return out;
}

std::string Compact(const Json& value) {
    // An indent of -1 means a single line. The replace handler keeps invalid UTF-8 from throwing,
    // which Text relies on too.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Pretty(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velk::json
