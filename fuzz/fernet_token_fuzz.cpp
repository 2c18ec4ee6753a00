// The Fernet token reader: any bytes as a token must be refused or read,
// never crash; and a token of our own with any one byte changed must never
// read, while the unchanged one gives its plaintext back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/fernet.h"
#include "shell/deployment.h"

namespace {

const ds::Fernet& cipher() {
    static const ds::Fernet f =
        ds::Fernet::from_key(ds::Deployment::from_build().settings_key).value();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)cipher().decrypt(input);
    if (size == 0) return 0;

    ds::Fernet::Iv iv{};
    for (std::size_t i = 0; i < iv.size() && i < size; ++i) iv[i] = data[i];
    const std::string_view plaintext = input.substr(1);
    auto token = cipher().encrypt(plaintext, 0x5F5E0FFu, iv);
    if (!token) __builtin_trap();
    auto back = cipher().decrypt(*token);
    if (!back || *back != plaintext) __builtin_trap();

    auto raw = ds::base64url_decode(*token);
    if (!raw) __builtin_trap();
    (*raw)[data[0] % raw->size()] ^= static_cast<char>(1u << (size % 8));
    if (cipher().decrypt(ds::base64url_encode(*raw))) __builtin_trap();
    return 0;
}
