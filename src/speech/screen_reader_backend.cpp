#include "speech/screen_reader_backend.h"

#include <utf8proc.h>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "speech/screen_reader_watch.h"

namespace ds {

namespace {

/// UTF-16 for the screen reader, or nothing when the text is not valid UTF-8.
std::optional<std::u16string> to_utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace

Result<platform::DynLib> load_dll(const std::string& file_name,
                                  const std::filesystem::path& base_dir) {
    if (file_name.empty()) return fail("no library name");
    std::error_code ec;
    std::vector<std::filesystem::path> folders;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) {
        folders.push_back(cwd);
        folders.push_back(cwd / "_internal");
    }
    if (!base_dir.empty()) folders.push_back(base_dir);
    for (const auto& folder : folders) {
        auto candidate = folder / file_name;
        // The first folder that has the file decides; a file there that will
        // not load is not passed over for another copy elsewhere.
        if (std::filesystem::exists(candidate, ec)) return platform::DynLib::open(candidate);
    }
    return platform::DynLib::open(file_name);
}

std::unique_ptr<ScreenReaderBackend> ScreenReaderBackend::load(const SpeechEnv& env) {
    auto lib = load_dll(env.library_name, env.base_dir);
    if (!lib) return nullptr;
    auto fn = reinterpret_cast<platform::ScreenReaderSpeakFn>(
        lib->symbol(platform::kScreenReaderSpeakFunction));
    if (fn == nullptr) return nullptr;
    return std::unique_ptr<ScreenReaderBackend>(
        new ScreenReaderBackend(env, std::move(lib.value()), fn));
}

ScreenReaderBackend::ScreenReaderBackend(const SpeechEnv& env, platform::DynLib library,
                                         platform::ScreenReaderSpeakFn speak)
    : env_(env), library_(std::move(library)), speak_(speak) {}

bool ScreenReaderBackend::ready() { return env_.screen_reader->running(env_); }

bool ScreenReaderBackend::say(const std::string& text) {
    auto wide = to_utf16(text);
    if (!wide) return false;
    speak_(wide->c_str());
    return true;
}

}  // namespace ds
