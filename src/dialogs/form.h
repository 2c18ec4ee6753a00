#pragma once
// Pieces every form is built from: texts in UTF-8 on our side, labels that
// name their fields for a screen reader, message boxes that give the keyboard
// back to the form they cover.
#include <string>

#include <wx/string.h>

class wxButton;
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

/// A modal message box over `parent` (none: centred on the screen) with the
/// style's buttons and icon (wxOK | wxICON_ERROR, wxYES_NO | wxICON_QUESTION);
/// returns the button pressed (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL).
int message_box(wxWindow* parent, const std::string& text, const std::string& caption, long style);

/// `text` without white space at either end (inner line breaks stay).
std::string trimmed(const std::string& text);

}  // namespace ds::dialogs
