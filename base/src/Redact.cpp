/*
 * Masks secrets in text and in JSON. RedactSecrets copies the value and walks the copy, passing
 * each object member's text through RedactSecret when IsSecretKey accepts the key, so the caller's
 * value stays unchanged.
 */
#include "velk/base/Redact.h"
#include "velk/text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velk {

std::string RedactSecret(std::string_view secret) {
    if (secret.empty()) return {};
    // Long values keep four characters to tell tokens apart; short ones keep none.
    size_t keep = secret.size() >= 16 ? 4 : secret.size() >= 8 ? 2 : 0;
    // A 10-character value keeps two characters, so abcdefghij becomes ab***. The three stars are
    // fixed and do not show the length.
    std::string out(secret.substr(0, keep));
    out += "***";
    return out;
}

// Matches parts anywhere in the lower-cased key, so AccessToken and token_type both count.
bool IsSecretKey(std::string_view key) {
    const std::string lower = text::ToLower(key);
    static const std::array<std::string_view, 6> kParts = {"token",  "secret", "password",
                                                           "passwd", "apikey", "api_key"};
    return std::any_of(kParts.begin(), kParts.end(),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

namespace {
void RedactInPlace(Json& value, int depth) {
    if (depth > 64) return;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_string() && IsSecretKey(it.key()))
                it.value() = RedactSecret(it.value().get_ref<const std::string&>());
            else
                RedactInPlace(it.value(), depth + 1);
        }
    } else if (value.is_array()) {
        for (auto& e : value) RedactInPlace(e, depth + 1);
    }
}
}  // namespace

Json RedactSecrets(const Json& value) {
    Json copy = value;
    RedactInPlace(copy, 0);
    return copy;
}

}  // namespace velk
