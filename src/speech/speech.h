#pragma once
// Speech output: the screen reader when it runs, otherwise the system voice
// (or, where neither can be had, no voice at all).
#include <memory>
#include <string>

#include "speech/screen_reader_backend.h"
#include "speech/speech_env.h"
#include "speech/voice_backend.h"

namespace ds {

class Speech {
public:
    explicit Speech(const SpeechEnv& env);
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    /// Speaks the text untranslated; returns at once.
    void speak(const std::string& text);
    /// Whether the screen reader runs: the process found last time is looked
    /// at again, and the whole list is read at most every half second.
    bool is_nvda_running() const;
    /// Speaks on the system voice alone (see SystemVoiceBackend::say).
    void speak_with_sapi(const std::string& text);
    /// Waits until every text given so far has reached the voice, at most
    /// `timeout_seconds`, and no longer than that past the moment the voice
    /// service stopped answering; the goodbye must not die with the process,
    /// nor must a hung service hold the program.
    bool wait_until_handed_over(double timeout_seconds);

    bool nvda_available() const { return screen_reader_ != nullptr; }

private:
    /// Every text said passes here, on the backend that takes it.
    void say(const std::string& text, bool screen_reader_allowed);

    SpeechEnv env_;  // declared first: the backends refer to it to the end
    std::unique_ptr<ScreenReaderBackend> screen_reader_;
    std::unique_ptr<VoiceBackend> voice_;  // the system voice, or none
};

}  // namespace ds
