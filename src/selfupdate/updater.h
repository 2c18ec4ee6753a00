#pragma once
// The update check at every start: clean up after an earlier update, ask the
// site for the latest version, offer it, download and verify the package and
// hand over to the updater program.
#include <functional>
#include <string>

#include "shell/runtime.h"
#include "speech/speech.h"
#include "ui/dlg.h"
#include "window/window.h"

namespace ds {

/// The hand-over's end of the process: standard output and error flushed,
/// nothing else of the shutdown run, whatever other threads hold.
[[noreturn]] void end_process_for_handover(int exit_code);

class Updater {
public:
    /// `window` is closed for the hand-over and opened again when it fails.
    Updater(Runtime& rt, Window& window);

    /// The whole check. False whenever the game goes on; at the hand-over
    /// the process ends (true comes back only if `exit_process` returns).
    /// True also when the updater is at work in the folder: the game is
    /// told so and ends, as the updater starts the new game itself.
    bool check_for_updates();
    /// Completes or removes what an interrupted update left, then deletes a
    /// leftover old copy (never the only game) and package; true when
    /// nothing failed.
    bool check_for_old_version();
    /// Moves the current executable to the old copy's name.
    bool rename_current_exe();
    /// Closes the window: the music stream, the mixer and the window layer.
    void cleanup_resources();

    std::string version_url;
    std::string package_url;
    /// File names, relative to the working folder (the program's folder).
    std::string current_exe;
    std::string old_exe;
    std::string package_file;
    std::string updater_exe;

    /// Ends the process at the hand-over, at once, without any other
    /// shutdown step. Tests replace it.
    std::function<void(int exit_code)> exit_process;

private:
    Result<bool> _offer_and_update();
    Status _start_and_end(const std::string& program);
    Status _play_and_wait(const std::string& path);

    Runtime& rt_;
    Window& window_;
    Speech speech_;
    Dialog dialog_;
    bool completed_install_ = false;
};

}  // namespace ds
