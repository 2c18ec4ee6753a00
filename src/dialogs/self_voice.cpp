#include "dialogs/self_voice.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <vector>

#include "dialogs/form.h"
#include "dialogs/native.h"

namespace ds::dialogs {

namespace {

SelfVoice* g_voice = nullptr;

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

}  // namespace

SelfVoice::SelfVoice(const Runtime& rt) : tr_(rt) {
    active_ = !tr_.speech().is_nvda_running() && !native::desktop_screen_reader_running();
}

void SelfVoice::say(const std::string& text) {
    if (active_ && !text.empty()) tr_.speech().speak(text);
}

std::string SelfVoice::describe(wxWindow* control) const {
    if (control == nullptr) return {};
    if (auto* button = dynamic_cast<wxButton*>(control))
        return joined({utf8_text(button->GetLabelText()), tr_.get_translation("button")});
    if (auto* label = dynamic_cast<wxStaticText*>(control)) return utf8_text(label->GetLabelText());
    const std::string name = utf8_text(control->GetName());
    if (auto* choice = dynamic_cast<wxChoice*>(control))
        return joined(
            {name, tr_.get_translation("combo box"), utf8_text(choice->GetStringSelection())});
    if (auto* field = dynamic_cast<wxTextCtrl*>(control)) {
        // A password's characters are never said, not even as a count.
        if (field->HasFlag(wxTE_PASSWORD))
            return joined({name, tr_.get_translation("password edit")});
        const char* role = !field->IsEditable()   ? "read-only edit"
                           : field->IsMultiLine() ? "multi-line edit"
                                                  : "edit";
        return joined({name, tr_.get_translation(role), utf8_text(field->GetValue())});
    }
    return name;
}

void SelfVoice::opened(wxTopLevelWindow* dialog, const std::string& intro, wxWindow* focused) {
    open_ = dialog;
    told_ = focused;
    if (!active_) return;
    say(joined({utf8_text(dialog->GetTitle()), intro, describe(focused)}));
}

void SelfVoice::on_event(wxEvent& event) {
    if (!active_ || open_ == nullptr) return;
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (window == nullptr || wxGetTopLevelParent(window) != open_) return;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SET_FOCUS) {
        // The control the dialog opened on was told with its title already.
        if (window == told_) return;
        told_ = window;
        say(describe(window));
    } else if (type == wxEVT_CHAR) {
        auto* field = dynamic_cast<wxTextCtrl*>(window);
        if (field == nullptr || field->HasFlag(wxTE_PASSWORD) || !field->IsEditable()) return;
        const wxChar typed = static_cast<wxKeyEvent&>(event).GetUnicodeKey();
        if (typed == WXK_NONE || typed < 32) return;
        say(typed == ' ' ? tr_.get_translation("space") : utf8_text(wxString(typed)));
    } else if (type == wxEVT_CHOICE) {
        if (auto* choice = dynamic_cast<wxChoice*>(window))
            say(utf8_text(choice->GetStringSelection()));
    }
}

VoiceScope::VoiceScope(SelfVoice& voice) : before_(g_voice) { g_voice = &voice; }

VoiceScope::~VoiceScope() { g_voice = before_; }

SelfVoice* current_voice() { return g_voice; }

}  // namespace ds::dialogs
