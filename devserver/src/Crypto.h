#pragma once
// Hashes, HMACs and encodings (OpenSSL) used by object-store signatures and file names.
#include <string>
#include <string_view>

namespace velk::devserver::crypto {

std::string Md5(std::string_view data);     // raw 16 bytes
std::string Sha1(std::string_view data);    // raw 20 bytes
std::string Sha256(std::string_view data);  // raw 32 bytes
std::string HmacSha1(std::string_view key, std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string Hex(std::string_view raw);  // lower case
std::string Base64(std::string_view raw);
/// Strict base64 decoding; false on bad input.
bool Base64Decode(std::string_view text, std::string* out);
/// Cryptographically random bytes as lower-case hex (2 * bytes characters).
std::string RandomHex(size_t bytes);
/// Compares two texts in constant time for equal lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace velk::devserver::crypto
