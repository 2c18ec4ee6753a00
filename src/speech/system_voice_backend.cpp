#include "speech/system_voice_backend.h"

#include <utility>

namespace ds {

SystemVoiceBackend::SystemVoiceBackend(const SpeechEnv& env) : env_(env) {
    channel_->make_voice = env_.make_voice;
}

SystemVoiceBackend::~SystemVoiceBackend() {
    if (used_) env_.voice_thread->release(std::move(channel_));
}

bool SystemVoiceBackend::say(const std::string& text) {
    used_ = true;
    env_.voice_thread->speak(channel_, text, env_.seconds());
    return true;
}

bool SystemVoiceBackend::wait_until_handed_over(double timeout_seconds) {
    return env_.voice_thread->wait_until_reached(*channel_, timeout_seconds);
}

}  // namespace ds
