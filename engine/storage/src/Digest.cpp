/*
 * Wraps OpenSSL's digests, HMACs, base64, comparison and random generator behind std::string
 * functions. Hashes and HMACs come back as raw bytes that may include zeros, so they need
 * HexLower, HexUpper or Base64 before being used as text. The functions share no state of their
 * own. Base64Decode reports bad input by returning false, while RandomHex throws when no random
 * bytes are available.
 */
#include "velk/storage/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace velk::storage {

namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
    // The string is built from the reported size, since a digest can contain zero bytes and has no
    // terminator.
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Hex(std::string_view raw, const char* digits) {
    std::string out;
    out.reserve(raw.size() * 2);
    // Reading bytes as unsigned keeps values from 0x80 up from becoming negative indexes. The high
    // half goes first, so 0x2f gives "2f".
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

std::string Md5(std::string_view data) {
    return Digest(EVP_md5(), data);
}
std::string Sha1(std::string_view data) {
    return Digest(EVP_sha1(), data);
}
std::string Sha256(std::string_view data) {
    return Digest(EVP_sha256(), data);
}
std::string HmacSha1(std::string_view key, std::string_view data) {
    return Hmac(EVP_sha1(), key, data);
}
std::string HmacSha256(std::string_view key, std::string_view data) {
    return Hmac(EVP_sha256(), key, data);
}
std::string HexLower(std::string_view raw) {
    return Hex(raw, "0123456789abcdef");
}
std::string HexUpper(std::string_view raw) {
    return Hex(raw, "0123456789ABCDEF");
}

std::string Base64(std::string_view raw) {
    // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((raw.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()),
                            static_cast<int>(raw.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
    // Padded base64 comes in groups of four characters, and empty text counts as bad input.
    if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 20)) return false;
    std::vector<unsigned char> buffer(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are subtracted: "QQ==" reports
    // 3, less 2, leaving the single byte "A".
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    out->assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(length) - padding);
    return true;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An ordinary memcmp may stop at the first difference, letting its timing reveal how much of a
    // prefix matched.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // Throwing here keeps the zero-filled buffer from being returned as if it were random.
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return HexLower(std::string_view(reinterpret_cast<char*>(buffer.data()), bytes));
}

}  // namespace velk::storage
