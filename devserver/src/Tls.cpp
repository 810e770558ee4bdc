// A development CA and a server certificate for 127.0.0.1 and localhost, made once per data
// folder and reused while valid. Clients trust the CA file; nobody turns verification off.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "State.h"

namespace velk::devserver {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Builds the extension from its text form. The context supplies issuer and subject, from which
// values such as "hash" and "keyid:always" are worked out.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, so `ext` is freed here whether or not adding it worked.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Makes and signs a certificate for `key`. Without an issuer the certificate names itself as
// issuer and is signed with its own key. The result is null when an extension or the signature
// fails.
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 bool ca) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert) return cert;
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the serial encodes as a positive integer in at most 16 bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back lets clients whose clock runs slightly behind accept a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ca ? 3650L * 86400 : 397L * 86400);
    // Must come before the "hash" extension, which is computed from this key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Velk development"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (ca) {
        // pathlen:0 lets this CA sign server certificates but no further CAs below it.
        ok &= AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        ok &= AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        ok &= AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok &= AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok &= AddExtension(cert.get(), signer, NID_key_usage,
                           "critical,digitalSignature,keyEncipherment");
        ok &= AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these two entries; a certificate check for
        // another name or address fails.
        ok &= AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        ok &= AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        ok &= AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) cert.reset();
    return cert;
}

// Writes a temporary file and renames it over the target, so a reader finds the old file or the
// new one, not a half-written one.
bool WritePem(const std::string& path, bool secret, const std::function<bool(FILE*)>& write) {
    std::string temp = path + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    // The mode is narrowed while the file is still empty, before key bytes reach it.
    if (secret) fchmod(fileno(file), 0600);
    bool ok = write(file);
    // Buffered bytes may only reach the disk here, so a failed close counts as a failed write and
    // blocks the rename.
    ok &= std::fclose(file) == 0;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    return ok;
}

CertPtr ReadCert(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return CertPtr(nullptr, X509_free);
    CertPtr cert(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
    std::fclose(file);
    return cert;
}

}  // namespace

bool EnsureSelfSignedCertificates(const std::string& dir, std::string* caFile,
                                  std::string* certFile, std::string* keyFile, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dir;
        return false;
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    *caFile = (fs::path(dir) / "ca.pem").string();
    *certFile = (fs::path(dir) / "server.pem").string();
    *keyFile = (fs::path(dir) / "server.key").string();

    // Reuse a pair that is still valid for at least a day.
    if (fs::exists(*caFile) && fs::exists(*keyFile)) {
        CertPtr existing = ReadCert(*certFile);
        if (existing) {
            time_t tomorrow = time(nullptr) + 86400;
            // X509_cmp_time returns 0 on error, so an unreadable date leads to new certificates,
            // just as an expiry within a day does.
            if (X509_cmp_time(X509_get0_notAfter(existing.get()), &tomorrow) > 0) return true;
        }
    }
    // From here on everything is remade, the CA included, so clients must load the new ca.pem
    // afterwards.
    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!caKey || !serverKey) {
        *error = "cannot generate keys";
        return false;
    }
    CertPtr ca = MakeCert(caKey.get(), "Velk devserver local CA", nullptr, nullptr, true);
    CertPtr server = ca ? MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false)
                        : CertPtr(nullptr, X509_free);
    if (!ca || !server) {
        *error = "cannot make certificates";
        return false;
    }
    bool ok = WritePem((fs::path(dir) / "ca.key").string(), true, [&](FILE* f) {
        return PEM_write_PrivateKey(f, caKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    ok = ok && WritePem(*caFile, false, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    ok = ok && WritePem(*keyFile, true, [&](FILE* f) {
             return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) == 1;
         });
    // The server certificate comes first and its CA second, the order a TLS chain file needs. This
    // file is written last because the reuse check reads it: a first run cut short earlier leaves
    // none, and the next call starts over.
    ok = ok && WritePem(*certFile, false, [&](FILE* f) {
             return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, ca.get()) == 1;
         });
    if (!ok) *error = "cannot write certificates to " + dir;
    return ok;
}

}  // namespace velk::devserver
