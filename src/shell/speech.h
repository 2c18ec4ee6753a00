#pragma once
// Speech output: the screen reader when it runs, otherwise the system voice.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/screen_reader.h"
#include "platform/system_voice.h"
#include "core/result.h"

namespace ds {

/// What a Speech needs from the world; the program fills it with the
/// platform's services, tests with recording fakes.
struct SpeechEnv {
    std::function<std::unique_ptr<platform::SystemVoice>()> make_voice;
    std::function<std::vector<std::string>()> list_processes;
    /// BASE_DIR: the folder of the program's own code files.
    std::filesystem::path base_dir;
    /// File name of the screen reader's controller library.
    std::string library_name;

    /// The platform's services.
    static SpeechEnv platform_default(std::filesystem::path base_dir);
};

/// Library search: the working directory, its _internal, `base_dir`, then
/// the plain name through the system's search.
Result<platform::DynLib> load_dll(const std::string& file_name,
                                  const std::filesystem::path& base_dir);

class Speech {
public:
    explicit Speech(const SpeechEnv& env);
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    /// Speaks the text untranslated; returns at once.
    void speak(const std::string& text);
    bool is_nvda_running() const;
    void speak_with_sapi(const std::string& text);
    /// Waits (at most `timeout_seconds`) until every text given so far has
    /// reached the voice; the goodbye must not die with the process.
    bool wait_until_handed_over(double timeout_seconds);

    bool nvda_available() const { return nvda_speak_ != nullptr; }

private:
    struct Shared;  // voice and lock, kept alive by detached workers
    SpeechEnv env_;
    platform::DynLib nvda_;
    platform::ScreenReaderSpeakFn nvda_speak_ = nullptr;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ds
