#pragma once
// What speech needs from the world; the program fills it with the
// platform's services, tests with recording fakes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/system_voice.h"

namespace ds {

class VoiceThread;
std::shared_ptr<VoiceThread> new_voice_thread();
class ScreenReaderWatch;
std::shared_ptr<ScreenReaderWatch> new_screen_reader_watch();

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

    /// `now()`, or the system's steady clock when it is unset.
    double seconds() const;
};

}  // namespace ds
