#pragma once
// Secrets (access tokens, keys) never reach a log in full: these helpers keep a short prefix.
#include <string>
#include <string_view>

#include "velk/json/Json.h"

namespace velk {

/// A secret cut down for logs: a short prefix (none for short values) followed by "***".
/// An empty value stays empty.
std::string RedactSecret(std::string_view secret);

/// True for member names that hold secrets ("token", "avatarToken", "x-app-token",
/// "accessKeySecret", "password"...; compared without case).
bool IsSecretKey(std::string_view key);

/// A copy of `value` in which every string member with a secret name, at any depth, is
/// replaced by its redacted form.
Json RedactSecrets(const Json& value);

}  // namespace velk
