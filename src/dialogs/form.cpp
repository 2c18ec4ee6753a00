#include "dialogs/form.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "dialogs/native.h"
#include "dialogs/toolkit.h"

namespace ds::dialogs {

wxString wx_text(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string utf8_text(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxStaticText* make_label(wxWindow* parent, const std::string& text) {
    return new wxStaticText(parent, wxID_ANY, wxControl::EscapeMnemonics(wx_text(text)));
}

wxButton* make_button(wxWindow* parent, int id, const std::string& text) {
    return new wxButton(parent, id, wxControl::EscapeMnemonics(wx_text(text)));
}

void name_field(wxWindow* field, const wxStaticText* label) {
    native::set_accessible_name(field, label->GetLabelText());
    // Kept for the self-voice, which reads no accessibility tree.
    field->SetName(label->GetLabelText());
}

ColumnForm make_column_form(const std::string& title, wxSize size) {
    ColumnForm form;
    form.dialog =
        std::make_unique<wxDialog>(nullptr, wxID_ANY, wx_text(title), wxDefaultPosition, size);
    form.panel = new wxPanel(form.dialog.get());
    form.column = new wxBoxSizer(wxVERTICAL);
    form.panel->SetSizer(form.column);
    return form;
}

void grow_to_fit(ColumnForm& form) {
    const wxSize needed = form.column->GetMinSize();
    const wxSize given = form.dialog->GetClientSize();
    form.dialog->SetClientSize(wxSize(std::max(needed.x, given.x), std::max(needed.y, given.y)));
}

wxStaticText* add_form_label(ColumnForm& form, const std::string& label, int border) {
    auto* text = make_label(form.panel, label);
    form.column->Add(text, 0, wxALL, border);
    return text;
}

void add_form_field(ColumnForm& form, wxStaticText* label, wxWindow* field, int border) {
    name_field(field, label);
    form.column->Add(field, 0, wxALL | wxEXPAND, border);
}

int message_box(wxWindow* parent, const Translator& tr, const std::string& text,
                const std::string& caption, long style) {
    auto dialog =
        std::make_unique<wxDialog>(parent, wxID_ANY, wx_text(tr.get_translation(caption)));
    auto* panel = new wxPanel(dialog.get());
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* message = new wxBoxSizer(wxHORIZONTAL);
    const wxArtID icon = (style & wxICON_ERROR) != 0      ? wxART_ERROR
                         : (style & wxICON_QUESTION) != 0 ? wxART_QUESTION
                                                          : wxART_INFORMATION;
    message->Add(
        new wxStaticBitmap(panel, wxID_ANY, wxArtProvider::GetBitmap(icon, wxART_MESSAGE_BOX)), 0,
        wxALL, 10);
    const std::string said = tr.get_translation(text);
    auto* label = make_label(panel, said);
    label->Wrap(360);
    message->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    column->Add(message, 1, wxEXPAND);

    const bool ask = (style & wxYES_NO) == wxYES_NO;
    std::vector<std::pair<int, const char*>> buttons;
    if (ask) {
        buttons = {{wxID_YES, "Yes"}, {wxID_NO, "No"}};
    } else {
        buttons = {{wxID_OK, "OK"}};
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxDialog* shown = dialog.get();
    wxButton* first = nullptr;
    for (const auto& [id, name] : buttons) {
        auto* button = make_button(panel, id, tr.get_translation(name));
        const int pressed = id;
        button->Bind(wxEVT_BUTTON, [shown, pressed](wxCommandEvent&) { shown->EndModal(pressed); });
        row->Add(button, 0, wxALL, 5);
        if (first == nullptr) first = button;
    }
    column->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    panel->SetSizer(column);
    column->SetSizeHints(dialog.get());
    // The message labels no button: read as text, and with the box as it opens.
    native::read_as_text(label);
    first->SetDefault();
    shown->SetEscapeId(ask ? wxID_NO : wxID_OK);
    shown->Centre();
    return run_modal(std::move(dialog), first, true, said);
}

}  // namespace ds::dialogs
