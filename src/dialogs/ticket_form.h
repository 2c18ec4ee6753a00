#pragma once
// The contact form: a support ticket to the maker, sent through the service
// client. Its messages are said and shown.
#include <optional>
#include <string>

#include "settings/savedata.h"
#include "shell/runtime.h"
#include "shell/translator.h"

class wxComboBox;
class wxDialog;
class wxTextCtrl;

namespace ds {

class NetClient;

/// What came of sending a ticket: the text to say and show, its caption, and
/// whether the site took the ticket.
struct TicketReport {
    std::string text;
    std::string caption;
    bool sent = false;
};

/// Sends `ticket` through `client` ("TICKET"); texts inserted into the
/// report are already in the player's language (`tr`).
TicketReport submit_ticket(NetClient& client, const Json& ticket, const Translator& tr);

class TicketForm {
public:
    /// Opens its settings store (only `player_name` is read) and translator.
    explicit TicketForm(const Runtime& rt);

    /// Shows the form until it closes; the ticket that was sent, or nothing.
    std::optional<Json> show();

private:
    void on_send(wxTextCtrl* email, wxTextCtrl* subject, wxTextCtrl* message, wxComboBox* type);
    void on_cancel();
    /// Said first, then shown until the player closes it.
    void tell(const std::string& text, const std::string& caption, long icon);
    std::string player_name() const;

    const Runtime& rt_;
    SaveData savedata_;
    Translator speech_;
    wxDialog* dialog_ = nullptr;
    std::optional<Json> result_;
};

}  // namespace ds
