// wx on Windows: the controls are the system's own. Screen readers name an
// edit or combo box by the static text made just before it, and read a
// dialog as a dialog, so there is little left to do here.
#include "dialogs/native.h"

#include <wx/toplevel.h>
#include <wx/window.h>

namespace ds::dialogs::native {

void set_accessible_name(wxWindow*, const wxString&) {}

void set_role(wxTopLevelWindow*, Role) {}

void take_keyboard(wxTopLevelWindow* window) { window->Raise(); }

void set_description(wxTopLevelWindow*, const wxString&) {}

void read_as_text(wxStaticText*) {}

void make_focusable(wxStaticText*) {}

bool has_focus_within(wxWindow* control) {
    for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
        if (w == control) return true;
    return false;
}

// NVDA is found by the speech layer's own look at the process list.
bool desktop_screen_reader_running() { return false; }

void settle() {}

}  // namespace ds::dialogs::native
