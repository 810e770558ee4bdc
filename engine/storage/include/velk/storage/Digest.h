#pragma once
// Digests, encodings and comparisons used by request signing and content checks, on both ends
// of the wire (the client signs, the local object store verifies).
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::storage {

std::string Md5(std::string_view data);                               // raw 16 bytes
std::string Sha1(std::string_view data);                              // raw 20 bytes
std::string Sha256(std::string_view data);                            // raw 32 bytes
std::string HmacSha1(std::string_view key, std::string_view data);    // raw 20 bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string HexLower(std::string_view raw);
std::string HexUpper(std::string_view raw);
std::string Base64(std::string_view raw);
/// Strict base64 decoding of at most 1 MiB of text; false on bad input.
bool Base64Decode(std::string_view text, std::string* out);
/// Compares two texts in constant time for equal lengths (signatures, digests, tokens).
bool ConstantTimeEquals(std::string_view a, std::string_view b);
/// Cryptographically random bytes as lower-case hex (2 * bytes characters).
std::string RandomHex(size_t bytes);

}  // namespace velk::storage
