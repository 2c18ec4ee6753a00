#pragma once
// What the dialogs need from the native toolkit under wx: what a screen reader
// reads and where the keyboard goes. One implementation per toolkit (gtk/).
#include <wx/string.h>

class wxStaticText;
class wxTopLevelWindow;
class wxWindow;

namespace ds::dialogs::native {

/// Gives `field` the accessible name `name` (its label): wx links a label to
/// its field only as a relation, and screen readers announce the name.
void set_accessible_name(wxWindow* field, const wxString& name);

enum class Role { dialog, alert };
/// Makes `window` read as a dialog (or an alert, which a screen reader reads
/// out as it appears) rather than as a plain frame.
void set_role(wxTopLevelWindow* window, Role role);

/// Gives `window` the keyboard now. A raise alone carries the time of the
/// last key the toolkit saw, and X ignores it once the program's own window
/// took the focus later; with no window manager nothing else would.
void take_keyboard(wxTopLevelWindow* window);

/// Text a screen reader reads with the window as it appears (its intro, or
/// a message box's message).
void set_description(wxTopLevelWindow* window, const wxString& text);

/// A static text that labels nothing: the toolkit relates a label to the
/// control made after it, and screen readers then read it only with that
/// control, never as text of its own.
void read_as_text(wxStaticText* label);

/// Lets `label` take the focus, so that moving the focus to it reads it out
/// (a busy notice while the dialog waits).
void make_focusable(wxStaticText* label);

/// Whether the keyboard focus is in `control` or a part inside it (a choice
/// takes it in a button of its own, which the toolkit does not tell).
bool has_focus_within(wxWindow* control);

/// The desktop's screen reader (the accessibility bus says one runs, or its
/// process is there); always false where the reader is found otherwise.
bool desktop_screen_reader_running();

/// Lets the toolkit finish what a closed dialog left pending (unmapping it,
/// telling the accessibility bus), with a bound: nothing else turns its
/// event loop between dialogs.
void settle();

}  // namespace ds::dialogs::native
