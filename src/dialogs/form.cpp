#include "dialogs/form.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dialogs/native.h"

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
}

ColumnForm make_column_form(const std::string& title, wxSize size) {
    ColumnForm form;
    form.dialog = std::make_unique<wxDialog>(nullptr, wxID_ANY, wx_text(title), wxDefaultPosition, size);
    form.panel = new wxPanel(form.dialog.get());
    form.column = new wxBoxSizer(wxVERTICAL);
    form.panel->SetSizer(form.column);
    return form;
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

int message_box(wxWindow* parent, const std::string& text, const std::string& caption, long style) {
    wxMessageDialog box(parent, wx_text(text), wx_text(caption), style | wxCENTRE);
    const int pressed = box.ShowModal();
    // Where no window manager hands the keyboard back, the form takes it.
    if (parent != nullptr) parent->Raise();
    return pressed;
}

}  // namespace ds::dialogs
