#include "dialogs/name_dialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "dialogs/form.h"
#include "dialogs/toolkit.h"

namespace ds::dialogs {

std::optional<std::string> ask_player_name(const Translator& tr, const std::string& current) {
    ColumnForm form = make_column_form(tr.get_translation("Change Player Name"), wxSize(400, 150));
    auto* field = add_labelled_field(
        form, tr.get_translation("Enter your new name (letters, numbers, and single spaces only):"),
        10, [&](wxWindow* panel) { return new wxTextCtrl(panel, wxID_ANY, wx_text(current)); });
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = make_button(form.panel, wxID_OK, tr.get_translation("OK"));
    row->Add(ok, 0, wxALL, 5);
    row->Add(make_button(form.panel, wxID_CANCEL, tr.get_translation("Cancel")), 0, wxALL, 5);
    form.column->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    ok->SetDefault();
    grow_to_fit(form);

    std::optional<std::string> typed;
    wxDialog* shown = form.dialog.get();
    ok->Bind(wxEVT_BUTTON, [&typed, field, shown](wxCommandEvent&) {
        typed = utf8_text(field->GetValue());
        shown->EndModal(wxID_OK);
    });
    // Cancel, Escape and the window frame all end it unaccepted.
    run_modal(std::move(form.dialog), field);
    return typed;
}

}  // namespace ds::dialogs
