#pragma once
// The dialogs as the screens reach them: through this one seam (the
// runtime's `dialogs`), so that menu and start-up tests can answer for the
// player, while the real ones are driven under Xvfb. The program's own
// (dialogs/dialogs.h) need the dialog toolkit, which nothing here links.
#include <optional>
#include <string>

#include "core/result.h"
#include "settings/savedata.h"
#include "shell/runtime.h"
#include "shell/translator.h"

namespace ds {

enum class FirstRun { confirmed, end_program };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// The first-run setup. `confirmed` once the language and the first-run
    /// defaults are stored; `end_program` when the player left it otherwise.
    /// An error when it cannot be shown at all.
    virtual Result<FirstRun> first_config(const Runtime& rt) = 0;
    /// The change of name: the field's text as typed on OK, nothing on Cancel.
    virtual std::optional<std::string> ask_player_name(const Translator& tr,
                                                       const std::string& current) = 0;
    /// The settings menu's club login, storing through `save`; true when an
    /// account was linked.
    virtual bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) = 0;
    /// The contact form, until it closes.
    virtual void contact_form(const Runtime& rt) = 0;
};

/// What the program lends its dialogs: plain functions, so that a module of
/// the dialogs' own reaches the program's window and stop flag, not copies.
struct DialogHost {
    /// Gives the keyboard back to the program's window after a dialog.
    void (*keyboard_back)() = nullptr;
    /// True once a stop signal came: an open dialog then closes as cancelled.
    bool (*stop_requested)() = nullptr;
};

/// Where the dialogs are a module of their own, loaded at the first dialog
/// (the toolkit's libraries cost start-up time otherwise), the module exports
/// this function: it makes the dialogs, or returns nullptr, and throws
/// nothing.
using OpenDialogsFn = Dialogs* (*)(const DialogHost* host);
inline constexpr const char* kOpenDialogsSymbol = "dunestomp_open_dialogs";

}  // namespace ds
