#include "dialogs/form.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/msgdlg.h>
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

int message_box(wxWindow* parent, const std::string& text, const std::string& caption, long style) {
    wxMessageDialog box(parent, wx_text(text), wx_text(caption), style | wxCENTRE);
    const int pressed = box.ShowModal();
    // Where no window manager hands the keyboard back, the form takes it.
    if (parent != nullptr) parent->Raise();
    return pressed;
}

std::string trimmed(const std::string& text) {
    constexpr const char* kSpace = " \t\n\r\f\v";
    const auto begin = text.find_first_not_of(kSpace);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace ds::dialogs
