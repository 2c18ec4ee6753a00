#pragma once
// Fernet tokens (AES-128-CBC + HMAC-SHA256, URL-safe base64), as every other
// Fernet implementation reads and writes them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ds {

/// URL-safe base64 with '=' padding.
std::string base64url_encode(std::string_view bytes);
/// Decodes URL-safe base64; the '=' padding may be present or left off.
Result<std::string> base64url_decode(std::string_view text);

class Fernet {
public:
    using Iv = std::array<unsigned char, 16>;

    /// Makes the cipher from a key of 44 URL-safe base64 characters (32 bytes).
    static Result<Fernet> from_key(std::string_view key);

    /// A new token for `plaintext`: the current time and a fresh random IV.
    Result<std::string> encrypt(std::string_view plaintext) const;
    /// A token with the given timestamp and IV (for known-answer checks).
    Result<std::string> encrypt(std::string_view plaintext, std::uint64_t timestamp,
                                const Iv& iv) const;
    /// Verifies the signature, then decrypts. The timestamp is not checked.
    Result<std::string> decrypt(std::string_view token) const;

private:
    Fernet() = default;
    std::array<unsigned char, 16> signing_key_{};
    std::array<unsigned char, 16> encryption_key_{};
};

}  // namespace ds
