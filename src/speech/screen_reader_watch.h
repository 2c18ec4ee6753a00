#pragma once
// Whether the screen reader runs: where its process was last seen, and
// when the process list was last read. Shared by every speech output of one
// environment, from any thread.
#include <mutex>
#include <optional>

#include "speech/speech_env.h"

namespace ds {

class ScreenReaderWatch {
public:
    /// The process found last time is looked at again; the whole list is
    /// read at most every half second while none is known to run.
    bool running(const SpeechEnv& env);

private:
    bool still_there(const SpeechEnv& env, int pid) const;

    std::mutex mutex_;
    std::optional<int> pid_;
    std::optional<double> last_scan_;
};

}  // namespace ds
