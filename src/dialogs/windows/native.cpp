// wx on Windows: the controls are the system's own. Screen readers name an
// edit or combo box by the static text made just before it, and read a
// dialog as a dialog, so there is little left to do here.
#include "dialogs/native.h"

#include <wx/toplevel.h>
#include <wx/window.h>

namespace ds::dialogs::native {

void set_accessible_name(wxWindow*, const wxString&) {}

void drop_inner_tab_stops(wxWindow*) {}

void set_role(wxTopLevelWindow*, Role) {}

void settle() {}

}  // namespace ds::dialogs::native
