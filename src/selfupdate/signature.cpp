#include "selfupdate/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/fernet.h"
#include "text/trim.h"

namespace ds {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;  // algorithm, key id, signature
constexpr std::size_t kGlobalSignatureBytes = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// minisign writes standard base64; the shared decoder reads the URL-safe
// alphabet, so the two differing characters are swapped first.
Result<std::string> decode_base64(std::string_view text, std::size_t bytes) {
    std::string url(text);
    if (url.find_first_of("-_") != std::string::npos) return fail("not base64");
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    auto raw = base64url_decode(url);
    if (!raw || raw->size() != bytes) return fail("not base64 of the right length");
    return raw;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ed25519_verify(const MinisignKey& key, const unsigned char* signature,
                    const unsigned char* message, std::size_t size) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(),
                                          key.public_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 takes the whole message in one call and no digest of its own.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

Result<std::array<unsigned char, 64>> blake2b512_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read the package");
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail("BLAKE2b-512 is not available");
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1)
            return fail("cannot hash the package");
    }
    if (in.bad()) return fail("cannot read the package");
    std::array<unsigned char, 64> hash{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), hash.data(), &size) != 1 || size != hash.size())
        return fail("cannot hash the package");
    return hash;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    auto raw = decode_base64(trim_blanks(text), 2 + 8 + 32);
    if (!raw) return fail("the update public key is not a minisign public key");
    if (raw->compare(0, 2, "Ed") != 0)
        return fail("the update public key is not an Ed25519 minisign key");
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
    return key;
}

Status verify_minisign(const std::filesystem::path& file, std::string_view signature_text,
                       const MinisignKey& key, std::string* trusted_comment) {
    const auto lines = lines_of(signature_text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix) || trim_blanks(lines[3]).empty())
        return fail("the signature file is incomplete");
    auto signature = decode_base64(trim_blanks(lines[1]), kSignatureLineBytes);
    auto global = decode_base64(trim_blanks(lines[3]), kGlobalSignatureBytes);
    if (!signature || !global) return fail("the signature file is damaged");

    const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm == "Ed")
        return fail("the signature is of the legacy kind that does not hash the file first");
    if (algorithm != "ED") return fail("the signature uses an unknown algorithm");
    const auto* signed_by = reinterpret_cast<const unsigned char*>(signature->data() + 2);
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signed_by))
        return fail("the package was signed with another key");

    auto hash = blake2b512_of(file);
    if (!hash) return hash.error();
    const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
    if (!ed25519_verify(key, sig, hash->data(), hash->size()))
        return fail("the package does not match its signature");

    // The trusted comment is signed together with the signature itself.
    std::string signed_comment(reinterpret_cast<const char*>(sig), 64);
    signed_comment += lines[2].substr(kTrustedPrefix.size());
    if (!ed25519_verify(key, reinterpret_cast<const unsigned char*>(global->data()),
                        reinterpret_cast<const unsigned char*>(signed_comment.data()),
                        signed_comment.size()))
        return fail("the trusted comment does not match its signature");
    if (trusted_comment) *trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return Status::success();
}

Status verify_package(const std::filesystem::path& file, std::string_view signature_text,
                      std::string_view public_key_text, std::string* trusted_comment) {
    if (trim_blanks(public_key_text).empty()) return fail("no update public key is set");
    auto key = parse_minisign_key(public_key_text);
    if (!key) return key.error();
    if (trim_blanks(signature_text).empty()) return fail("the signature is missing");
    return verify_minisign(file, signature_text, *key, trusted_comment);
}

std::string signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kTag = "version:";
    std::size_t at = 0;
    // The tag starts the comment or follows a blank, as minisign's own fields do.
    while ((at = trusted_comment.find(kTag, at)) != std::string_view::npos) {
        if (at == 0 || trusted_comment[at - 1] == ' ' || trusted_comment[at - 1] == '\t') break;
        at += kTag.size();
    }
    if (at == std::string_view::npos) return {};
    std::string_view rest = trusted_comment.substr(at + kTag.size());
    return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

}  // namespace ds
