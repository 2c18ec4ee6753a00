#pragma once
// Pieces every form is built from: texts in UTF-8 on our side, labels that
// name their fields for a screen reader, message boxes that give the keyboard
// back to the form they cover.
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <memory>
#include <string>

#include "shell/translator.h"

class wxBoxSizer;
class wxButton;
class wxDialog;
class wxPanel;
class wxStaticText;
class wxWindow;

namespace ds::dialogs {

/// UTF-8 to the toolkit's text, and back.
wxString wx_text(const std::string& utf8);
std::string utf8_text(const wxString& text);

/// A static text showing `text` as it stands ("&" is no mnemonic).
wxStaticText* make_label(wxWindow* parent, const std::string& text);
/// A button labelled `text` as it stands.
wxButton* make_button(wxWindow* parent, int id, const std::string& text);
/// The label's text becomes the field's accessible name.
void name_field(wxWindow* field, const wxStaticText* label);

/// A dialog without a parent, a panel filling it and a column of entries.
struct ColumnForm {
    std::unique_ptr<wxDialog> dialog;
    wxPanel* panel = nullptr;
    wxBoxSizer* column = nullptr;
};
ColumnForm make_column_form(const std::string& title, wxSize size);
/// A label and below it the field that `make(panel)` creates, stretched to
/// the full width, each with `border` on all sides. The label is made first,
/// as the toolkit relates a label to the control made right after it, and it
/// becomes the field's accessible name.
template <typename Make>
auto* add_labelled_field(ColumnForm& form, const std::string& label, int border, Make make);

/// Makes the window at least as large as its entries need: the size a form
/// is given is where it starts, but nothing may end up cut off.
void grow_to_fit(ColumnForm& form);

wxStaticText* add_form_label(ColumnForm& form, const std::string& label, int border);
void add_form_field(ColumnForm& form, wxStaticText* label, wxWindow* field, int border);

template <typename Make>
auto* add_labelled_field(ColumnForm& form, const std::string& label, int border, Make make) {
    wxStaticText* text = add_form_label(form, label, border);
    auto* field = make(form.panel);
    add_form_field(form, text, field, border);
    return field;
}

/// A modal message box over `parent`: the text, the caption as its title,
/// an icon and buttons as the style asks (wxOK, or wxYES_NO; wxICON_ERROR,
/// wxICON_INFORMATION, wxICON_QUESTION). Texts and button labels pass through
/// `tr`. It reads as an alert, named by its caption. Returns the button
/// pressed (wxID_OK, wxID_YES, wxID_NO); Escape and the frame give No (or OK).
int message_box(wxWindow* parent, const Translator& tr, const std::string& text,
                const std::string& caption, long style);

}  // namespace ds::dialogs
