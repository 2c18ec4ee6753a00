#pragma once
// The settings store's tests: real files in a temporary folder, and Fernet
// tokens made and opened with the test's own OpenSSL calls, so the store is
// checked against Fernet itself rather than against its own code.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/fakes.h"

namespace ds::test {

inline std::string b64url(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

inline std::string unb64url(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

inline std::string hmac(const std::string& key, const std::string& data) {
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

inline std::string aes(bool enc, const std::string& key, const std::string& iv,
                       const std::string& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 16, '\0');
    int a = 0, b = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), enc ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, o, &a, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, o + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

inline std::string make_token(const std::string& key_b64, const std::string& plaintext) {
    const std::string key = unb64url(key_b64);
    std::string iv(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
    // A timestamp from long ago: the store applies no age limit.
    std::string token = "\x80";
    const std::uint64_t ts = 499162800;
    for (int s = 56; s >= 0; s -= 8) token += static_cast<char>((ts >> s) & 0xFF);
    token += iv + aes(true, key.substr(16), iv, plaintext);
    token += hmac(key.substr(0, 16), token);
    return b64url(token);
}

inline std::optional<std::string> open_token(const std::string& key_b64,
                                             const std::string& token_b64) {
    const std::string key = unb64url(key_b64);
    const std::string raw = unb64url(token_b64);
    if (raw.size() < 1 + 8 + 16 + 16 + 32 || static_cast<unsigned char>(raw[0]) != 0x80)
        return std::nullopt;
    const std::string body = raw.substr(0, raw.size() - 32);
    const std::string mac = hmac(key.substr(0, 16), body);
    if (CRYPTO_memcmp(mac.data(), raw.data() + body.size(), 32) != 0) return std::nullopt;
    return aes(false, key.substr(16), body.substr(9, 16), body.substr(25));
}

/// A file's bytes ("" when it does not open).
inline std::string file_bytes(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SaveDataTest : public testing::Test {
protected:
    static std::string read_file(const char* name = "config.dat") { return file_bytes(name); }
    static void write_file(const std::string& contents) {
        std::ofstream("config.dat", std::ios::binary | std::ios::trunc) << contents;
    }
    /// The file's plaintext, opened by the test's own code ("" if it does not open).
    std::string plaintext() const { return open_token(key, read_file()).value_or(""); }

    TempCwd cwd;
    const std::string key = test_settings_key();
};

}  // namespace ds::test
