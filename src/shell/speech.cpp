#include "shell/speech.h"

#include <utf8proc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/processes.h"

namespace ds {

namespace {

void print_line(std::FILE* to, const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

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

bool contains_lowered(const std::string& name, const std::string& needle) {
    std::string lowered = name;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered.find(needle) != std::string::npos;
}

}  // namespace

// Owned jointly by the Speech and its workers, since a worker may still be
// speaking when its Speech is gone.
struct Speech::Shared {
    std::function<std::unique_ptr<platform::SystemVoice>()> make_voice;

    // Guards only the pointer, so the caller's purge never waits for a worker.
    std::mutex voice_mutex;
    std::shared_ptr<platform::SystemVoice> voice;

    // The speech lock, handed out in the order the texts came in: two texts
    // given one after the other reach the voice in that order. Each waiting
    // worker has its own wake-up, so passing the lock wakes only the next.
    std::mutex lock_mutex;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::condition_variable handed_over;  // every ticket so far has been served
    std::map<std::uint64_t, std::condition_variable*> waiting;

    std::shared_ptr<platform::SystemVoice> current_voice() {
        std::lock_guard lock(voice_mutex);
        return voice;
    }
    void replace_voice(std::shared_ptr<platform::SystemVoice> fresh) {
        std::lock_guard lock(voice_mutex);
        voice = std::move(fresh);
    }
    std::shared_ptr<platform::SystemVoice> new_voice() {
        if (!make_voice) return nullptr;
        return std::shared_ptr<platform::SystemVoice>(make_voice());
    }
    std::uint64_t take_ticket() {
        std::lock_guard lock(lock_mutex);
        return next_ticket++;
    }
};

namespace {

/// Holds the speech lock for one ticket: waits for its turn, passes it on.
template <typename SharedT>
class Turn {
public:
    Turn(SharedT& s, std::uint64_t ticket) : s_(s) {
        std::unique_lock lock(s_.lock_mutex);
        if (s_.serving == ticket) return;
        std::condition_variable mine;
        s_.waiting[ticket] = &mine;
        mine.wait(lock, [&] { return s_.serving == ticket; });
        s_.waiting.erase(ticket);
    }
    ~Turn() {
        std::lock_guard lock(s_.lock_mutex);
        ++s_.serving;
        if (auto next = s_.waiting.find(s_.serving); next != s_.waiting.end()) next->second->notify_one();
        if (s_.serving == s_.next_ticket) s_.handed_over.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SharedT& s_;
};

Status speak_on(const std::shared_ptr<platform::SystemVoice>& voice, const std::string& text) {
    if (!voice) return fail("no system voice");
    return voice->speak(text, platform::kSpeakAsync);
}

}  // namespace

SpeechEnv SpeechEnv::platform_default(std::filesystem::path base_dir) {
    SpeechEnv env;
    env.make_voice = [] { return platform::make_system_voice(); };
    env.list_processes = [] { return platform::running_process_names(); };
    env.base_dir = std::move(base_dir);
    env.library_name = platform::kScreenReaderLibrary;
    return env;
}

Result<platform::DynLib> load_dll(const std::string& file_name, const std::filesystem::path& base_dir) {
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

Speech::Speech(const SpeechEnv& env) : env_(env), shared_(std::make_shared<Shared>()) {
    shared_->make_voice = env_.make_voice;
    try {
        shared_->voice = shared_->new_voice();
    } catch (const std::exception& e) {
        print_line(stderr, std::string("Erro no SAPI: ") + e.what());
    }
    auto lib = load_dll(env_.library_name, env_.base_dir);
    if (lib) {
        auto fn = reinterpret_cast<platform::ScreenReaderSpeakFn>(
            lib->symbol(platform::kScreenReaderSpeakFunction));
        if (fn != nullptr) {
            nvda_ = std::move(lib.value());
            nvda_speak_ = fn;
        }
    }
}

Speech::~Speech() = default;

bool Speech::is_nvda_running() const {
    if (!env_.list_processes) return false;
    try {
        for (const auto& name : env_.list_processes())
            if (contains_lowered(name, platform::kScreenReaderProcess)) return true;
    } catch (const std::exception&) {
        // A process list that cannot be read counts as no screen reader.
    }
    return false;
}

void Speech::speak(const std::string& text) {
    if (nvda_speak_ != nullptr && is_nvda_running()) {
        // Its result code is not looked at: only a call that cannot be made
        // (a text that is not UTF-8) goes to the voice instead.
        if (auto wide = to_utf16(text)) {
            nvda_speak_(wide->c_str());
            return;
        }
    }
    speak_with_sapi(text);
}

void Speech::speak_with_sapi(const std::string& text) {
    try {
        if (auto voice = shared_->current_voice()) {
            Status purged = voice->speak("", platform::kSpeakPurge);
            (void)purged;  // a voice that cannot purge still gets to speak
        }
    } catch (const std::exception& e) {
        print_line(stderr, std::string("Erro no SAPI: ") + e.what());
    }
    // Nothing may leave a worker: every failure is printed and the turn passed on.
    auto worker = [](const std::shared_ptr<Shared>& shared, const std::string& text,
                     std::uint64_t ticket) noexcept {
        try {
            Turn<Shared> turn(*shared, ticket);
            Status first = speak_on(shared->current_voice(), text);
            if (first) return;
            print_line(stdout, "Erro no SAPI: " + first.error().message);
            auto fresh = shared->new_voice();
            shared->replace_voice(fresh);
            Status second = speak_on(fresh, text);
            if (!second) print_line(stderr, "Erro no SAPI: " + second.error().message);
        } catch (const std::exception& e) {
            print_line(stderr, std::string("Erro no SAPI: ") + e.what());
        } catch (...) {
            print_line(stderr, "Erro no SAPI: unknown failure");
        }
    };
    std::uint64_t ticket = shared_->take_ticket();
    try {
        std::thread(worker, shared_, text, ticket).detach();
    } catch (const std::system_error&) {
        // No thread to be had: speak here; the voice queues and returns.
        worker(shared_, text, ticket);
    }
}

bool Speech::wait_until_handed_over(double timeout_seconds) {
    std::unique_lock lock(shared_->lock_mutex);
    return shared_->handed_over.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] {
        return shared_->serving == shared_->next_ticket;
    });
}

}  // namespace ds
