#include "dialogs/dialogs.h"

#include <iostream>
#include <optional>

#include "dialogs/club_login_dialog.h"
#include "dialogs/first_run.h"
#include "dialogs/name_dialog.h"
#include "dialogs/ticket_form.h"
#include "dialogs/toolkit.h"

namespace ds {

struct WxDialogs::State {
    std::optional<dialogs::Toolkit> toolkit;
};

WxDialogs::WxDialogs(DialogHost host) : host_(host), state_(std::make_unique<State>()) {}

WxDialogs::~WxDialogs() = default;

Status WxDialogs::ready() {
    if (state_->toolkit) return Status::success();
    auto started = dialogs::Toolkit::start(host_);
    if (!started) {
        std::cout << "[Dialogs] " << started.error().message << std::endl;
        return started.error();
    }
    state_->toolkit = std::move(*started);
    return Status::success();
}

Result<FirstRun> WxDialogs::first_config(const Runtime& rt) {
    if (auto st = ready(); !st) return st.error();
    return dialogs::run_first_config(rt);
}

std::optional<std::string> WxDialogs::ask_player_name(const Translator& tr,
                                                      const std::string& current) {
    if (!ready()) return std::nullopt;
    return dialogs::ask_player_name(tr, current);
}

bool WxDialogs::log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) {
    if (!ready()) return false;
    return dialogs::log_in_club(rt.deployment, tr, save);
}

void WxDialogs::contact_form(const Runtime& rt) {
    if (!ready()) return;
    TicketForm(rt).show();
}

}  // namespace ds
