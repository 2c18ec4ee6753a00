#pragma once
// Speech output: the screen reader when it runs, otherwise the system voice.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/dynlib.h"
#include "platform/processes.h"
#include "platform/screen_reader.h"
#include "platform/system_voice.h"

namespace ds {

/// The one thread that talks to the voice service for every speech output
/// that shares it; callers only hand texts over (speech.cpp).
class VoiceThread;
std::shared_ptr<VoiceThread> new_voice_thread();
/// Where the screen reader's process was last seen, and when the process
/// list was last read (speech.cpp).
class ScreenReaderWatch;
std::shared_ptr<ScreenReaderWatch> new_screen_reader_watch();

/// What a Speech needs from the world; the program fills it with the
/// platform's services, tests with recording fakes.
struct SpeechEnv {
    std::function<std::unique_ptr<platform::SystemVoice>()> make_voice;
    /// Every process's names.
    std::function<std::vector<platform::ProcessName>()> list_processes;
    /// One process's names (empty once it is gone); when unset, the whole
    /// list is read instead.
    std::function<std::vector<std::string>(int pid)> process_names;
    /// BASE_DIR: the folder of the program's own code files.
    std::filesystem::path base_dir;
    /// File name of the screen reader's controller library.
    std::string library_name;
    /// Seconds on a clock that never goes back, for how often the process
    /// list is read and which texts come in one moment; when unset, the system's.
    std::function<double()> now;
    /// Shared by every speech output made from this environment or a copy.
    std::shared_ptr<VoiceThread> voice_thread = new_voice_thread();
    std::shared_ptr<ScreenReaderWatch> screen_reader = new_screen_reader_watch();

    /// The platform's services.
    static SpeechEnv platform_default(std::filesystem::path base_dir);
};

/// Library search: the working directory, its _internal, `base_dir`, then
/// the plain name through the system's search.
Result<platform::DynLib> load_dll(const std::string& file_name,
                                  const std::filesystem::path& base_dir);

struct VoiceChannel;  // this output's voice, used only on the voice thread

class Speech {
public:
    explicit Speech(const SpeechEnv& env);
    /// Texts already handed over are still spoken; the voice is dropped after them.
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    /// Speaks the text untranslated; returns at once.
    void speak(const std::string& text);
    /// Whether the screen reader runs: the process found last time is looked
    /// at again, and the whole list is read at most every half second.
    bool is_nvda_running() const;
    /// Hands the text to the voice thread, which purges what this output is
    /// saying and speaks it; a text given in the same moment as the one
    /// before (within 10 ms) or while that one still waits queues behind it.
    void speak_with_sapi(const std::string& text);
    /// Waits until every text given so far has reached the voice, at most
    /// `timeout_seconds`, and no longer than that past the moment the voice
    /// service stopped answering; the goodbye must not die with the process,
    /// nor must a hung service hold the program.
    bool wait_until_handed_over(double timeout_seconds);

    bool nvda_available() const { return nvda_speak_ != nullptr; }

private:
    SpeechEnv env_;
    platform::DynLib nvda_;
    platform::ScreenReaderSpeakFn nvda_speak_ = nullptr;
    std::shared_ptr<VoiceChannel> voice_;
    bool voice_used_ = false;
};

}  // namespace ds
