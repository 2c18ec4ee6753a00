#include "site/certs.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "site/openssl_ptrs.h"

namespace ds::site {
namespace {

constexpr long kCaDays = 3650;
// Clients refuse server certificates valid for much longer than two years.
constexpr long kServerDays = 825;

std::string openssl_error(const char* what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return std::string(what) + (e ? std::string(": ") + buf : std::string());
}

OpenSslPtr<EVP_PKEY> new_key() { return OpenSslPtr<EVP_PKEY>(EVP_EC_gen("P-256")); }

bool add_name(X509_NAME* name, const char* common_name) {
    return X509_NAME_add_entry_by_txt(
               name, "O", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char*>("Dunestomp local site"), -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                      0) == 1;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    OpenSslPtr<X509_EXTENSION> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key` with a random serial, signed later.
OpenSslPtr<X509> new_cert(EVP_PKEY* key, const char* common_name, long days) {
    OpenSslPtr<X509> cert(X509_new());
    OpenSslPtr<BIGNUM> serial(BN_new());
    if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
        BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600) ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        !add_name(X509_get_subject_name(cert.get()), common_name))
        return nullptr;
    return cert;
}

std::string write_file(const std::filesystem::path& path, BIO* pem, mode_t mode) {
    char* data = nullptr;
    long size = BIO_get_mem_data(pem, &data);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
    // An existing file keeps its old mode through O_CREAT.
    bool ok = ::fchmod(fd, mode) == 0;
    for (long done = 0; ok && done < size;) {
        ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    std::string why = ok ? "" : std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    return ok ? "" : "cannot write " + path.string() + ": " + why;
}

OpenSslPtr<BIO> pem_of(X509* cert) {
    OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return nullptr;
    return bio;
}

}  // namespace

std::string make_certs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot make " + dir.string() + ": " + ec.message();

    auto ca_key = new_key();
    auto server_key = new_key();
    if (!ca_key || !server_key) return openssl_error("cannot make a key");

    auto ca = new_cert(ca_key.get(), "Dunestomp local certificate authority", kCaDays);
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
        return openssl_error("cannot make the authority's certificate");

    auto server = new_cert(server_key.get(), "localhost", kServerDays);
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !add_ext(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        !add_ext(server.get(), ca.get(), NID_subject_alt_name,
                 "IP:127.0.0.1,IP:::1,DNS:localhost") ||
        X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0)
        return openssl_error("cannot make the server certificate");

    auto ca_pem = pem_of(ca.get());
    auto server_pem = pem_of(server.get());
    OpenSslPtr<BIO> key_pem(BIO_new(BIO_s_mem()));
    if (!ca_pem || !server_pem || !key_pem ||
        PEM_write_bio_PrivateKey(key_pem.get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1)
        return openssl_error("cannot write PEM");

    // The key first: certificates without it are no use.
    for (auto [name, bio, mode] : {std::tuple{"server-key.pem", key_pem.get(), mode_t{0600}},
                                   std::tuple{"server.pem", server_pem.get(), mode_t{0644}},
                                   std::tuple{"ca.pem", ca_pem.get(), mode_t{0644}}}) {
        if (auto why = write_file(dir / name, bio, mode); !why.empty()) return why;
    }
    return "";
}

}  // namespace ds::site
