#pragma once
// The system's own voice (SAPI, speech-dispatcher), spoken on the voice
// thread that every speech output of one environment shares.
#include <memory>
#include <string>

#include "speech/speech_env.h"
#include "speech/voice_backend.h"
#include "speech/voice_thread.h"

namespace ds {

class SystemVoiceBackend final : public VoiceBackend {
public:
    /// `env` must have `make_voice` and outlive the backend.
    explicit SystemVoiceBackend(const SpeechEnv& env);
    /// Texts already handed over are still spoken; the voice is dropped after them.
    ~SystemVoiceBackend() override;

    bool ready() override { return true; }
    /// Hands the text to the voice thread, which purges what this output is
    /// saying and speaks it; a text given in the same moment as the one
    /// before (within 10 ms) or while that one still waits queues behind it.
    bool say(const std::string& text) override;
    /// Waits no longer than `timeout_seconds` past the moment the voice
    /// service stopped answering, either.
    bool wait_until_handed_over(double timeout_seconds) override;

private:
    const SpeechEnv& env_;
    std::shared_ptr<VoiceChannel> channel_ = std::make_shared<VoiceChannel>();
    bool used_ = false;
};

}  // namespace ds
