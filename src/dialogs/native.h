#pragma once
// What the dialogs need from the native toolkit under wx: what a screen reader
// reads and where the keyboard goes. One implementation per toolkit (gtk/).
#include <wx/string.h>

class wxTopLevelWindow;
class wxWindow;

namespace ds::dialogs::native {

/// Gives `field` the accessible name `name` (its label): wx links a label to
/// its field only as a relation, and screen readers announce the name.
void set_accessible_name(wxWindow* field, const wxString& name);

/// Removes the Tab stops a control has besides its own (the dropdown button
/// of a read-only combo box), so Tab walks the fields one by one.
void drop_inner_tab_stops(wxWindow* field);

enum class Role { dialog, alert };
/// Makes `window` read as a dialog (or an alert, which a screen reader reads
/// out as it appears) rather than as a plain frame.
void set_role(wxTopLevelWindow* window, Role role);

/// Lets the toolkit finish what a closed dialog left pending (unmapping it,
/// telling the accessibility bus), with a bound: nothing else turns its
/// event loop between dialogs.
void settle();

}  // namespace ds::dialogs::native
