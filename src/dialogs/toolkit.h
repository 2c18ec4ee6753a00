#pragma once
// The dialog toolkit (wxWidgets), started once for the program beside the
// SDL window. It runs no main loop of its own: each dialog runs its modal loop
// while it is shown, and the SDL window has the keyboard back afterwards.
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/dialogs.h"

class wxDialog;
class wxWindow;

namespace ds::dialogs {

/// Owner of the started toolkit (wxEntryStart to wxEntryCleanup); move-only.
/// At most one is started at a time.
class Toolkit {
public:
    /// Starts the toolkit; fails when it cannot reach the display. The
    /// host's `keyboard_back` runs once a dialog with no parent closes; with
    /// its `stop_requested`, a stop signal closes the open dialog as cancelled.
    static Result<Toolkit> start(DialogHost host = {});

    Toolkit() = default;
    ~Toolkit();
    Toolkit(Toolkit&& other) noexcept : started_(other.started_) { other.started_ = false; }
    Toolkit& operator=(Toolkit&& other) noexcept;
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    explicit operator bool() const { return started_; }

private:
    void stop();
    bool started_ = false;
};

/// Shows `dialog` modally, destroys it once it is closed and returns its
/// return code. It is raised so that it has the keyboard even without a window
/// manager, with the focus in `first_field`; afterwards what it left pending
/// is done and the keyboard goes back to the window below it: its parent, or
/// the program's window. An alert is read out by a screen reader as it appears.
/// A stop signal ends it with wxID_CANCEL (see Toolkit::start).
/// `intro` is read with the dialog as it opens (by a screen reader, or by
/// the self-voice when none runs).
int run_modal(std::unique_ptr<wxDialog> dialog, wxWindow* first_field, bool alert = false,
              const std::string& intro = {});

/// True once the program was asked to stop (see Toolkit::start); safe on any thread.
bool stop_was_requested();

/// While set, every key pressed in a dialog is dropped (a wait on the site:
/// a key would otherwise close what the wait ends with, unheard).
void drop_keys(bool dropped);

}  // namespace ds::dialogs
