// Digests and encodings against published test vectors (FIPS 180, RFC 1321, RFC 2202, RFC 4231,
// RFC 4648): the object-storage client signs with them and the local object store verifies with
// them, so a fault here would cancel out in a round trip.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velk/storage/Digest.h"

namespace velk::storage {
namespace {

TEST(DigestTest, DigestsAndHmacsMatchPublishedVectors) {
    EXPECT_EQ(HexLower(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HexLower(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(HexLower(Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexLower(HmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The length is passed explicitly. The bytes cover a leading zero digit and values above 0x7f,
    // which must not be sign-extended.
    EXPECT_EQ(HexUpper(std::string("\x01\xab\xff", 3)), "01ABFF");
}

TEST(DigestTest, Base64RoundTripsAndDecodingIsStrict) {
    // One, two and three input bytes give two, one and no padding characters; "foobar" spans two
    // full groups.
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [raw, text] : vectors) {
        EXPECT_EQ(Base64(raw), text);
        std::string back;
        ASSERT_TRUE(Base64Decode(text, &back)) << text;
        EXPECT_EQ(back, raw);
    }
    // Covers lengths that are no multiple of four, a character outside the alphabet in a text of
    // valid length, and 4 MiB of valid characters, which only a size limit can refuse.
    for (const std::string& bad :
         std::vector<std::string>{"", "Zg=", "Zm9", "Zm9v!A==", std::string(4 << 20, 'A')}) {
        // The output must be left alone on failure, so a caller never sees half-decoded bytes.
        std::string out = "unchanged";
        EXPECT_FALSE(Base64Decode(bad, &out)) << bad.substr(0, 16);
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(DigestTest, ComparisonsAndRandomTokens) {
    EXPECT_TRUE(ConstantTimeEquals("signature", "signature"));
    // A difference in the last byte only, then a matching prefix of another length: neither may
    // count as equal.
    EXPECT_FALSE(ConstantTimeEquals("signature", "signaturf"));
    EXPECT_FALSE(ConstantTimeEquals("sig", "signature"));
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = RandomHex(12);
        // The argument counts random bytes, and each becomes two hex digits: 12 bytes give 24
        // characters.
        ASSERT_EQ(token.size(), 24u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    // With 96 random bits per token a repeat among eight practically means a broken generator.
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace velk::storage
