#include "dialogs/name_dialog.h"

#include <memory>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/form.h"
#include "dialogs/toolkit.h"

namespace ds::dialogs {

std::optional<std::string> ask_player_name(const Translator& tr, const std::string& current) {
    auto dialog = std::make_unique<wxDialog>(nullptr, wxID_ANY, wx_text(tr.get_translation("Change Player Name")),
                                             wxDefaultPosition, wxSize(400, 150));
    auto* panel = new wxPanel(dialog.get());
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* label = make_label(panel, tr.get_translation("Enter your new name (letters, numbers, and single spaces only):"));
    column->Add(label, 0, wxALL, 10);
    auto* field = new wxTextCtrl(panel, wxID_ANY, wx_text(current));
    name_field(field, label);
    column->Add(field, 0, wxALL | wxEXPAND, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = make_button(panel, wxID_OK, tr.get_translation("OK"));
    row->Add(ok, 0, wxALL, 5);
    row->Add(make_button(panel, wxID_CANCEL, tr.get_translation("Cancel")), 0, wxALL, 5);
    column->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    panel->SetSizer(column);
    ok->SetDefault();

    std::optional<std::string> typed;
    wxDialog* shown = dialog.get();
    ok->Bind(wxEVT_BUTTON, [&typed, field, shown](wxCommandEvent&) {
        typed = utf8_text(field->GetValue());
        shown->EndModal(wxID_OK);
    });
    // Cancel, Escape and the window frame all end it unaccepted.
    run_modal(std::move(dialog), field);
    return typed;
}

}  // namespace ds::dialogs
