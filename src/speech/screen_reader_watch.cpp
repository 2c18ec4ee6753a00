#include "speech/screen_reader_watch.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/screen_reader.h"

namespace ds {

namespace {

// The full list costs about a millisecond on a desktop: read it at most
// this often while the screen reader is not running.
constexpr double kScanInterval = 0.5;

bool names_screen_reader(const std::string& name) {
    std::string lowered = name;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered.find(platform::kScreenReaderProcess) != std::string::npos;
}

}  // namespace

std::shared_ptr<ScreenReaderWatch> new_screen_reader_watch() {
    return std::make_shared<ScreenReaderWatch>();
}

bool ScreenReaderWatch::still_there(const SpeechEnv& env, int pid) const {
    if (env.process_names) {
        const auto names = env.process_names(pid);
        return std::any_of(names.begin(), names.end(), names_screen_reader);
    }
    for (const auto& p : env.list_processes())
        if (p.pid == pid && names_screen_reader(p.name)) return true;
    return false;
}

bool ScreenReaderWatch::running(const SpeechEnv& env) {
    if (!env.list_processes) return false;
    std::lock_guard lock(mutex_);
    try {
        if (pid_) {
            if (still_there(env, *pid_)) return true;
            // Gone (or its number taken by another program): look again now,
            // a new one may have started in its place.
            pid_.reset();
            last_scan_.reset();
        }
        const double now = env.seconds();
        if (last_scan_ && now - *last_scan_ < kScanInterval && now >= *last_scan_) return false;
        last_scan_ = now;
        for (const auto& p : env.list_processes()) {
            if (names_screen_reader(p.name)) {
                pid_ = p.pid;
                return true;
            }
        }
    } catch (const std::exception&) {
        // A process list that cannot be read counts as no screen reader.
    }
    return false;
}

}  // namespace ds
