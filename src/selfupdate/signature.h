#pragma once
// Update packages are signed by the publisher with minisign, in its prehashed
// form: Ed25519 over the BLAKE2b-512 hash of the file. The signature file
// lies beside the package; nothing of a package is used before it passes.
#include <array>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ds {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

/// Reads a public key as the second line of a minisign ".pub" file holds it
/// (base64 text starting "RW"); white space at both ends is ignored.
Result<MinisignKey> parse_minisign_key(std::string_view text);

/// Checks `file` against the text of its ".minisig" file: the prehashed
/// algorithm, the key id, the signature of the file's hash and the global
/// signature over the trusted comment. The error says why it was refused.
/// On success the signed trusted comment goes to `trusted_comment` if given.
Status verify_minisign(const std::filesystem::path& file, std::string_view signature_text,
                       const MinisignKey& key, std::string* trusted_comment = nullptr);

/// Checks `file` against its signature text with the deployment's key text.
/// An empty key refuses every package.
Status verify_package(const std::filesystem::path& file, std::string_view signature_text,
                      std::string_view public_key_text, std::string* trusted_comment = nullptr);

/// The version a trusted comment names as "version:X" (the publishing tool
/// writes it); empty when it names none.
std::string signed_version(std::string_view trusted_comment);

/// Signature files are a few hundred bytes; a larger answer is not one.
inline constexpr std::size_t kMaxSignatureSize = 64 * 1024;

}  // namespace ds
