#include "dialogs/club_login_dialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "dialogs/busy.h"
#include "dialogs/form.h"
#include "dialogs/toolkit.h"
#include "online/club_login.h"
#include "online/http.h"
#include "settings/json_values.h"

namespace ds::dialogs {

namespace {

struct LoginForm {
    const Deployment& site;
    const Translator& tr;
    SaveData& save;
    wxDialog* dialog;
    wxTextCtrl* email;
    wxTextCtrl* password;
    wxStaticText* busy;

    void error(const std::string& text) const {
        message_box(dialog, tr, text, "Error", wxOK | wxICON_ERROR);
    }

    void on_log_in() const {
        const std::string address(http::trim(utf8_text(email->GetValue())));
        const std::string secret = utf8_text(password->GetValue());
        if (address.empty() || secret.empty())
            return error("Type your Clube Ondrake email and password.");
        Result<Json> answer = fail("no answer");
        wait_on_site(busy, tr.get_translation("Logging in to Clube Ondrake, please wait."), [&] {
            answer = _login_club_account(site, address, secret, &keep_waiting_on_site);
        });
        if (stop_was_requested()) return;  // the dialog closes as cancelled
        if (!answer)
            return error(
                "Nao foi possivel autenticar agora. Confira o email, a senha e tente novamente.");
        const Json profile = member(*answer, "game_profile");
        const ClubAccountFound found = profile.is_object()
                                           ? store_club_profile(save, profile, *answer)
                                           : ClubAccountFound::none;
        // An id that is no whole number: nothing stored, and the form stays as it is.
        if (found == ClubAccountFound::unreadable_id) return;
        if (found == ClubAccountFound::none)
            return error("Nao foi possivel completar o login. Tente novamente em instantes.");
        message_box(dialog, tr, "Club Ondrake linked successfully.", "Success",
                    wxOK | wxICON_INFORMATION);
        dialog->EndModal(wxID_OK);
    }
};

}  // namespace

bool log_in_club(const Deployment& site, const Translator& tr, SaveData& save) {
    ColumnForm form =
        make_column_form(tr.get_translation("Log in with Clube Ondrake"), wxSize(430, 220));
    auto* email =
        add_labelled_field(form, tr.get_translation("Clube Ondrake email:"), 8,
                           [](wxWindow* panel) { return new wxTextCtrl(panel, wxID_ANY); });
    auto* password = add_labelled_field(
        form, tr.get_translation("Clube Ondrake password:"), 8, [](wxWindow* panel) {
            return new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_PASSWORD);
        });
    auto* busy = make_busy_notice(form.panel);
    form.column->Add(busy, 0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* log_in = make_button(form.panel, wxID_OK, tr.get_translation("Log in"));
    row->Add(log_in, 0, wxALL, 5);
    row->Add(make_button(form.panel, wxID_CANCEL, tr.get_translation("Cancel")), 0, wxALL, 5);
    form.column->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 8);
    log_in->SetDefault();
    grow_to_fit(form);
    form.dialog->Centre();

    const LoginForm login{site, tr, save, form.dialog.get(), email, password, busy};
    log_in->Bind(wxEVT_BUTTON, [&login](wxCommandEvent&) { login.on_log_in(); });
    return run_modal(std::move(form.dialog), email) == wxID_OK;
}

}  // namespace ds::dialogs
