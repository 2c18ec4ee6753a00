#include "dialogs/ticket_form.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/busy.h"
#include "dialogs/form.h"
#include "dialogs/native.h"
#include "dialogs/toolkit.h"
#include "online/http.h"
#include "online/net_client.h"
#include "online/site_text.h"
#include "settings/json_values.h"

namespace ds {

using dialogs::add_labelled_field;
using dialogs::message_box;
using dialogs::utf8_text;
using dialogs::wx_text;

namespace {

constexpr const char* kMessageTypes[] = {"Bug Report", "Feedback", "Support", "Suggestion",
                                         "Other"};

std::string trimmed(const wxTextCtrl* field) {
    return std::string(http::trim(utf8_text(field->GetValue())));
}

/// Disconnects the client whatever happened.
struct Connected {
    NetClient& client;
    ~Connected() { client.disconnect(); }
};

}  // namespace

TicketReport submit_ticket(NetClient& client, const Json& ticket, const Translator& tr) {
    auto sent = client.send_request("TICKET", ticket);
    if (sent && !sent->is_object()) sent = fail(tr.get_translation("Invalid server response"));
    // The transport's own fixed texts are in the language files too.
    if (!sent)
        return {"Connection error: " +
                    safe_text(tr.get_translation(sent.error().message), kMaxSiteMessageChars),
                "Error", false};
    if (!is_present(member(*sent, "success"))) {
        const Json error = member(*sent, "error");
        return {"Error submitting ticket: " + (is_present(error)
                                                   ? safe_text_of(error, kMaxSiteMessageChars)
                                                   : tr.get_translation("Unknown error")),
                "Error", false};
    }
    const Json id = member(*sent, "ticket_id");
    const std::string number =
        id.is_null() ? std::string() : safe_text_of(id, kMaxSiteMessageChars);
    if (number.empty()) return {"Ticket submitted successfully!", "Success", true};
    return {"Ticket submitted successfully! Ticket ID: " + number, "Success", true};
}

TicketForm::TicketForm(const Runtime& rt)
    : rt_(rt), savedata_(rt.deployment.settings_key), speech_(rt) {}

std::string TicketForm::player_name() const {
    const Json stored = savedata_.get("player_name");
    const std::string name = is_present(stored) ? text_form(stored) : std::string();
    return name.empty() ? "Player" : name;
}

std::optional<Json> TicketForm::show() {
    dialogs::ColumnForm form =
        dialogs::make_column_form(speech_.get_translation("Contact Ondrake"), wxSize(500, 400));
    auto* name =
        add_labelled_field(form, speech_.get_translation("Your Name:"), 5, [&](wxWindow* panel) {
            return new wxTextCtrl(panel, wxID_ANY, wx_text(player_name()), wxDefaultPosition,
                                  wxDefaultSize, wxTE_READONLY);
        });
    auto* email =
        add_labelled_field(form, speech_.get_translation("Your Email:"), 5,
                           [](wxWindow* panel) { return new wxTextCtrl(panel, wxID_ANY); });
    auto* subject =
        add_labelled_field(form, speech_.get_translation("Subject:"), 5,
                           [](wxWindow* panel) { return new wxTextCtrl(panel, wxID_ANY); });
    auto* message =
        add_labelled_field(form, speech_.get_translation("Message:"), 5, [](wxWindow* panel) {
            return new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxSize(-1, 100), wxTE_MULTILINE);
        });
    auto* type =
        add_labelled_field(form, speech_.get_translation("Message Type:"), 5, [&](wxWindow* panel) {
            wxArrayString types;
            for (const char* t : kMessageTypes) types.Add(wx_text(speech_.get_translation(t)));
            // A choice reads as a combo box whose changes a screen reader speaks.
            auto* choice = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, types);
            choice->SetSelection(0);
            return choice;
        });
    busy_ = dialogs::make_busy_notice(form.panel);
    form.column->Add(busy_, 0, wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* send = dialogs::make_button(form.panel, wxID_OK, speech_.get_translation("Send Message"));
    auto* cancel = dialogs::make_button(form.panel, wxID_CANCEL, speech_.get_translation("Cancel"));
    row->Add(send, 0, wxALL, 5);
    row->Add(cancel, 0, wxALL, 5);
    form.column->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    send->SetDefault();
    dialogs::grow_to_fit(form);

    dialog_ = form.dialog.get();
    send->Bind(wxEVT_BUTTON,
               [=, this](wxCommandEvent&) { on_send(email, subject, message, type); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); });
    // Escape is the Cancel button; the window's frame ends it without a word.
    dialog_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { dialog_->EndModal(wxID_CANCEL); });
    dialogs::run_modal(std::move(form.dialog), name);
    dialog_ = nullptr;
    return result_;
}

void TicketForm::tell(const std::string& text, const std::string& caption, long icon) {
    speech_.speak(text);
    message_box(dialog_, speech_, text, caption, wxOK | icon);
}

void TicketForm::on_send(wxTextCtrl* email, wxTextCtrl* subject, wxTextCtrl* message,
                         wxChoice* type) {
    const int answer = message_box(dialog_, speech_,
                                   "By sending this message, you confirm it is relevant and "
                                   "important. Do you wish to proceed?",
                                   "Confirm Send", wxYES_NO | wxICON_QUESTION);
    if (answer != wxID_YES) {
        speech_.speak("Message send cancelled.");
        result_.reset();
        return;
    }
    speech_.speak("Message confirmed. Sending to server.");

    Json ticket = Json::object();
    ticket["name"] = player_name();
    ticket["email"] = trimmed(email);
    ticket["subject"] = trimmed(subject);
    ticket["message"] = trimmed(message);
    ticket["message_type"] = utf8_text(type->GetStringSelection());
    for (const auto& [key, value] : ticket.items()) {
        if (!value.get_ref<const std::string&>().empty()) continue;
        speech_.speak("Error: All fields are required.");
        message_box(dialog_, speech_, "All fields are required!", "Error", wxOK | wxICON_ERROR);
        return;
    }

    {
        NetClient client(rt_);
        client.set_keep_waiting(&dialogs::keep_waiting_on_site);
        const Connected connected{client};
        TicketReport report{"Connection error: no answer", "Error", false};
        dialogs::wait_on_site(busy_, speech_.get_translation("Sending your message, please wait."),
                              [&] {
                                  client.connect();
                                  report = submit_ticket(client, ticket, speech_);
                              });
        if (report.sent) {
            result_ = ticket;
        } else {
            result_.reset();
        }
        tell(report.text, report.caption, report.sent ? wxICON_INFORMATION : wxICON_ERROR);
    }
    // After a send attempt the form closes, whatever came of it.
    dialog_->EndModal(wxID_OK);
}

void TicketForm::on_cancel() {
    speech_.speak("Contact form cancelled.");
    result_.reset();
    dialog_->EndModal(wxID_CANCEL);
}

}  // namespace ds
