#include "settings/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ds {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kBlock = 16;

int decode_char(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

using Mac = std::array<unsigned char, kMacSize>;

Result<Mac> hmac_sha256(const std::array<unsigned char, 16>& key, std::string_view data) {
    Mac mac{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len) ||
        len != kMacSize)
        return fail("HMAC-SHA256 failed");
    return mac;
}

// One pass of AES-128-CBC with PKCS#7 padding, either way.
Result<std::string> aes_cbc(bool encrypt, const std::array<unsigned char, 16>& key,
                            const unsigned char* iv, std::string_view input) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail("cannot make a cipher context");
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) !=
        1)
        return fail("cannot start AES-128-CBC");
    std::string out(input.size() + kBlock, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    if (EVP_CipherUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return fail(encrypt ? "encryption failed" : "decryption failed");
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), dst + total, &len) != 1)
        return fail(encrypt ? "encryption failed" : "invalid token: bad padding");
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::string> base64url_decode(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    const std::size_t padding = text.size() - end;
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0) || end % 4 == 1)
        return fail("not URL-safe base64: bad length or padding");
    std::string out;
    out.reserve(end / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = decode_char(text[i]);
        if (v < 0) return fail("not URL-safe base64: unexpected character");
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

Result<Fernet> Fernet::from_key(std::string_view key) {
    auto raw = base64url_decode(key);
    if (!raw || raw->size() != 32)
        return fail("Fernet key must be 32 url-safe base64-encoded bytes");
    Fernet f;
    std::copy(raw->begin(), raw->begin() + 16, f.signing_key_.begin());
    std::copy(raw->begin() + 16, raw->end(), f.encryption_key_.begin());
    return f;
}

Result<std::string> Fernet::encrypt(std::string_view plaintext) const {
    Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        return fail("no secure random bytes for the IV");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return encrypt(plaintext, static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds), iv);
}

Result<std::string> Fernet::encrypt(std::string_view plaintext, std::uint64_t timestamp,
                                    const Iv& iv) const {
    auto ciphertext = aes_cbc(true, encryption_key_, iv.data(), plaintext);
    if (!ciphertext) return ciphertext.error();
    std::string token;
    token.reserve(kHeaderSize + ciphertext->size() + kMacSize);
    token += static_cast<char>(kVersion);
    for (int shift = 56; shift >= 0; shift -= 8)
        token += static_cast<char>((timestamp >> shift) & 0xFF);
    token.append(reinterpret_cast<const char*>(iv.data()), iv.size());
    token += *ciphertext;
    auto mac = hmac_sha256(signing_key_, token);
    if (!mac) return mac.error();
    token.append(reinterpret_cast<const char*>(mac->data()), mac->size());
    return base64url_encode(token);
}

Result<std::string> Fernet::decrypt(std::string_view token) const {
    // A line break or spaces around the token are not part of it.
    while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_space(token.back())) token.remove_suffix(1);

    auto raw = base64url_decode(token);
    if (!raw) return fail("invalid token: " + raw.error().message);
    const std::string_view data(*raw);
    if (data.empty() || static_cast<unsigned char>(data[0]) != kVersion)
        return fail("invalid token: unknown version");
    if (data.size() < kHeaderSize + kBlock + kMacSize ||
        (data.size() - kHeaderSize - kMacSize) % kBlock != 0)
        return fail("invalid token: wrong length");

    // The signature comes first: nothing unauthenticated reaches the cipher.
    const auto signed_part = data.substr(0, data.size() - kMacSize);
    auto mac = hmac_sha256(signing_key_, signed_part);
    if (!mac) return mac.error();
    if (CRYPTO_memcmp(mac->data(), data.data() + signed_part.size(), kMacSize) != 0)
        return fail("invalid token: signature does not match");

    const auto* iv = reinterpret_cast<const unsigned char*>(data.data() + 9);
    return aes_cbc(false, encryption_key_, iv,
                   data.substr(kHeaderSize, signed_part.size() - kHeaderSize));
}

}  // namespace ds
