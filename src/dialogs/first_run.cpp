#include "dialogs/first_run.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <array>
#include <memory>

#include "dialogs/busy.h"
#include "dialogs/form.h"
#include "dialogs/native.h"
#include "dialogs/toolkit.h"
#include "online/club_login.h"
#include "online/http.h"
#include "settings/json_values.h"

namespace ds::dialogs {

namespace {

struct Choice {
    const char* name;
    const char* code;
};
constexpr std::array<Choice, 3> kLanguages = {
    {{"English", "en"}, {"Portuguese", "pt"}, {"Spanish", "es"}}};

struct ClubState {
    const char* status;
    const char* summary;
};
constexpr ClubState kNotLoggedIn{"Not logged in.", "Club account: not linked."};
constexpr ClubState kLinked{"Logged in with Clube Ondrake.", "Club Ondrake linked successfully."};
constexpr ClubState kPending{"Login pending.", "Club account: not linked."};
constexpr const char* kIntro[] = {"Thank you for downloading Dunestomp!",
                                  "Configure the language and log in with Clube Ondrake."};

class FirstRunDialog {
public:
    explicit FirstRunDialog(const Runtime& rt)
        : rt_(rt), save_(rt.deployment.settings_key, SaveData::NewFile::at_first_set), tr_(rt) {}

    FirstRun run() {
        build();
        if (is_present(save_.get("club_user_id"))) refresh_status(stored_account());
        dialog_->Centre();
        return run_modal(std::move(dialog_), language_, false, intro()) == wxID_OK
                   ? FirstRun::confirmed
                   : FirstRun::end_program;
    }

private:
    std::string tr(const char* text) const { return tr_.get_translation(text); }

    void build() {
        dialog_ = std::make_unique<wxDialog>(nullptr, wxID_ANY, wx_text("Welcome to Dunestomp!"),
                                             wxDefaultPosition, wxSize(520, 420));
        auto* panel = new wxPanel(dialog_.get());
        auto label = [&](const char* text, int x, int y) {
            auto* made = make_label(panel, tr(text));
            made->SetPosition(wxPoint(x, y));
            return made;
        };
        label(kIntro[0], 20, 10);
        label(kIntro[1], 20, 30);

        auto* language_label = label("Language:", 20, 70);
        wxArrayString names;
        for (const Choice& c : kLanguages) names.Add(c.name);
        // A choice, not a read-only combo box: it reads as a combo box, and
        // a screen reader speaks each language as Up or Down changes it.
        language_ = new wxChoice(panel, wxID_ANY, wxPoint(150, 65), wxDefaultSize, names);
        language_->SetSelection(preselected());
        name_field(language_, language_label);

        auto* email_label = label("Clube Ondrake email:", 20, 110);
        email_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxPoint(150, 105), wxSize(280, -1));
        name_field(email_, email_label);
        auto* password_label = label("Clube Ondrake password:", 20, 145);
        password_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxPoint(150, 140),
                                   wxSize(280, -1), wxTE_PASSWORD);
        name_field(password_, password_label);

        status_text_ = label(kNotLoggedIn.status, 20, 180);
        club_summary_ = label(kNotLoggedIn.summary, 20, 205);

        auto* login = make_button(panel, wxID_ANY, tr("Log in with Clube Ondrake"));
        login->SetPosition(wxPoint(20, 315));
        auto* confirm = make_button(panel, wxID_OK, tr("Confirm"));
        confirm->SetPosition(wxPoint(200, 315));
        auto* exit = make_button(panel, wxID_CANCEL, tr("Exit"));
        exit->SetPosition(wxPoint(320, 315));
        confirm->SetDefault();
        busy_ = make_busy_notice(panel);
        busy_->SetPosition(wxPoint(20, 250));

        login->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { do_login(); });
        confirm->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_confirm(); });
        dialog_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& key) { on_key(key); });
        // Exit, Escape and the window frame end it with the cancel result.
        dialog_shown_ = dialog_.get();
    }

    int preselected() const {
        const Json stored = save_.get("language");
        for (std::size_t i = 1; i < kLanguages.size(); ++i)
            if (stored == kLanguages[i].code) return static_cast<int>(i);
        return 0;  // English, also for anything unknown
    }

    /// The account as stored, in the form of a login answer.
    Json stored_account() const {
        Json d = Json::object();
        for (const char* key :
             {"club_user_id", "club_name", "club_email", "club_is_admin", "game_profile_id"})
            d[key] = save_.get(key);
        d["auth_token"] = save_.get("club_auth_token");
        d["linked_at"] = save_.get("club_linked_at");
        return d;
    }

    /// What a screen reader reads as the dialog opens: the toolkit relates
    /// each label to the control made after it, and screen readers then skip
    /// it, so the intro and the club's state go with the dialog itself.
    std::string intro() const {
        std::string text;
        for (const std::string& line :
             {tr(kIntro[0]), tr(kIntro[1]), tr(state_->status), tr(state_->summary)})
            text += (text.empty() ? "" : " ") + line;
        return text;
    }

    void show_state(const ClubState& state) {
        state_ = &state;
        status_text_->SetLabel(wxControl::EscapeMnemonics(wx_text(tr(state.status))));
        club_summary_->SetLabel(wxControl::EscapeMnemonics(wx_text(tr(state.summary))));
        native::set_description(dialog_shown_, wx_text(intro()));
    }

    /// Links the account that `d` describes, if it names one; the labels show
    /// the outcome. With a profile object, the profile alone is read.
    bool refresh_status(const Json& d) {
        if (!is_present(d)) {
            show_state(kNotLoggedIn);
            return false;
        }
        const Json profile = member(d, "game_profile");
        const ClubAccountReading reading = read_club_account(profile.is_object() ? profile : d, d);
        // An id that is no whole number links nothing: no state may say otherwise.
        if (reading.found != ClubAccountFound::found) {
            show_state(kPending);
            return false;
        }
        show_state(kLinked);
        store_club_account(save_, reading.account);
        return true;
    }

    void message(const char* text, const char* caption, long icon) const {
        message_box(dialog_shown_, tr_, text, caption, wxOK | icon);
    }

    /// Enter in a club field logs in; in the language choice it confirms
    /// (the choice would open its list instead).
    void on_key(wxKeyEvent& key) {
        const int code = key.GetKeyCode();
        if ((code != WXK_RETURN && code != WXK_NUMPAD_ENTER) || key.HasAnyModifiers()) {
            key.Skip();
            return;
        }
        if (native::has_focus_within(email_) || native::has_focus_within(password_))
            return do_login();
        if (native::has_focus_within(language_)) return on_confirm();
        key.Skip();
    }

    void do_login() {
        const std::string email(http::trim(utf8_text(email_->GetValue())));
        const std::string password = utf8_text(password_->GetValue());
        if (email.empty() || password.empty())
            return message("Type your Clube Ondrake email and password.", "Error", wxICON_ERROR);
        Result<Json> answer = fail("no answer");
        wait_on_site(busy_, tr("Logging in to Clube Ondrake, please wait."), [&] {
            answer = _login_club_account(rt_.deployment, email, password, &keep_waiting_on_site);
            if (!answer && !stop_was_requested())
                answer = _login_club_account_via_curl(rt_.deployment, email, password,
                                                      &keep_waiting_on_site);
        });
        if (stop_was_requested()) return;  // the dialog closes as cancelled
        if (!answer)
            return message(
                "Nao foi possivel autenticar agora. Confira o email, a senha e tente novamente.",
                "Error", wxICON_ERROR);
        const Json profile = member(*answer, "game_profile");
        if (refresh_status(is_present(profile) ? profile : *answer))
            return message("Club Ondrake linked successfully.", "Success", wxICON_INFORMATION);
        refresh_status(Json());
        message("Nao foi possivel completar o login. Tente novamente em instantes.", "Error",
                wxICON_ERROR);
    }

    void on_confirm() {
        const int chosen = language_->GetSelection();
        const Choice& language = kLanguages[chosen >= 0 ? static_cast<std::size_t>(chosen) : 0];
        // One write for the whole choice (with the defaults, on a new file).
        Json stored = Json::object();
        const Json player = save_.get("player_name");
        if (player.is_null() || player == "") {
            const Json club_name = save_.get("club_name");
            stored["player_name"] =
                is_present(club_name) ? text_form(club_name) : std::string("Player");
        }
        stored["language"] = language.code;
        stored["walk_mode"] = "classic";
        stored["play_logo"] = true;
        stored["confirm_exit"] = true;
        if (!is_present(save_.get("club_user_id"))) stored["club_auth_token"] = nullptr;
        save_.set_many(stored);
        dialog_shown_->EndModal(wxID_OK);
    }

    const Runtime& rt_;
    SaveData save_;
    Translator tr_;
    std::unique_ptr<wxDialog> dialog_;
    wxDialog* dialog_shown_ = nullptr;
    wxChoice* language_ = nullptr;
    wxTextCtrl* email_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxStaticText* status_text_ = nullptr;
    wxStaticText* club_summary_ = nullptr;
    wxStaticText* busy_ = nullptr;
    const ClubState* state_ = &kNotLoggedIn;
};

}  // namespace

FirstRun run_first_config(const Runtime& rt) { return FirstRunDialog(rt).run(); }

}  // namespace ds::dialogs
