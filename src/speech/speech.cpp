#include "speech/speech.h"

#include <chrono>
#include <utility>

#include "speech/system_voice_backend.h"

namespace ds {

SpeechEnv SpeechEnv::platform_default(std::filesystem::path base_dir) {
    SpeechEnv env;
    env.make_voice = [] { return platform::make_system_voice(); };
    env.list_processes = [] { return platform::running_processes(); };
    env.process_names = [](int pid) { return platform::process_names(pid); };
    env.base_dir = std::move(base_dir);
    env.library_name = platform::kScreenReaderLibrary;
    return env;
}

double SpeechEnv::seconds() const {
    if (now) return now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Speech::Speech(const SpeechEnv& env) : env_(env) {
    if (!env_.voice_thread) env_.voice_thread = new_voice_thread();
    if (!env_.screen_reader) env_.screen_reader = new_screen_reader_watch();
    screen_reader_ = ScreenReaderBackend::load(env_);
    if (env_.make_voice)
        voice_ = std::make_unique<SystemVoiceBackend>(env_);
    else
        voice_ = std::make_unique<NullVoiceBackend>();
}

bool Speech::is_nvda_running() const { return screen_reader_ && screen_reader_->ready(); }

void Speech::speak(const std::string& text) { say(text, true); }

void Speech::speak_with_sapi(const std::string& text) { say(text, false); }

void Speech::say(const std::string& text, bool screen_reader_allowed) {
    if (screen_reader_allowed && screen_reader_ && screen_reader_->ready() &&
        screen_reader_->say(text))
        return;
    voice_->say(text);
}

bool Speech::wait_until_handed_over(double timeout_seconds) {
    return voice_->wait_until_handed_over(timeout_seconds);
}

}  // namespace ds
