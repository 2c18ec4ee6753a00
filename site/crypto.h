#pragma once
// Secrets of the site: password hashes, random tokens, digests.
#include <optional>
#include <string>
#include <string_view>

namespace ds::site {

/// `bytes` random bytes from OpenSSL's generator, as lower-case hex.
/// Throws std::runtime_error when the generator fails.
std::string random_hex(std::size_t bytes);

/// SHA-256 of `text`, as lower-case hex: how tokens and session ids are kept.
std::string sha256_hex(std::string_view text);

/// A slow salted hash of `password` (scrypt), with its parameters and salt:
/// "scrypt$N$r$p$salthex$hashhex". Throws std::runtime_error on a failure of
/// OpenSSL.
std::string hash_password(std::string_view password);

/// Whether `password` gives `stored` (a text made by hash_password). A text
/// of another form, or with parameters out of range, never matches.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace ds::site
