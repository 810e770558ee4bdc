#pragma once
// Digests and encodings used by request signing and content checks.
#include <string>
#include <string_view>

namespace velk::storage {

std::string Md5(std::string_view data);                               // raw 16 bytes
std::string Sha256(std::string_view data);                            // raw 32 bytes
std::string HmacSha1(std::string_view key, std::string_view data);    // raw 20 bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string HexLower(std::string_view raw);
std::string HexUpper(std::string_view raw);
std::string Base64(std::string_view raw);

}  // namespace velk::storage
