#pragma once
// The screen reader, through its controller library, while its process runs.
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/dynlib.h"
#include "platform/screen_reader.h"
#include "speech/speech_env.h"
#include "speech/voice_backend.h"

namespace ds {

/// Library search: the working directory, its _internal, `base_dir`, then
/// the plain name through the system's search.
Result<platform::DynLib> load_dll(const std::string& file_name,
                                  const std::filesystem::path& base_dir);

class ScreenReaderBackend final : public VoiceBackend {
public:
    /// The backend, or nullptr when the library or its speaking function
    /// cannot be had.
    static std::unique_ptr<ScreenReaderBackend> load(const SpeechEnv& env);

    /// Whether the screen reader's process runs (see ScreenReaderWatch).
    bool ready() override;
    /// False only for a text that is not UTF-8; the library's own result
    /// code is not looked at.
    bool say(const std::string& text) override;
    /// Its calls return once the screen reader has the text.
    bool wait_until_handed_over(double) override { return true; }

private:
    ScreenReaderBackend(const SpeechEnv& env, platform::DynLib library,
                        platform::ScreenReaderSpeakFn speak);

    const SpeechEnv& env_;
    platform::DynLib library_;
    platform::ScreenReaderSpeakFn speak_;
};

}  // namespace ds
