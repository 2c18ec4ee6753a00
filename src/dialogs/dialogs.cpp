#include "dialogs/dialogs.h"

#include <iostream>
#include <optional>

#include "dialogs/club_login_dialog.h"
#include "dialogs/first_run.h"
#include "dialogs/name_dialog.h"
#include "dialogs/self_voice.h"
#include "dialogs/ticket_form.h"
#include "dialogs/toolkit.h"

namespace ds {

namespace {

// Each dialog speaks for itself while no screen reader runs.
template <typename Call>
auto voiced(const Runtime& rt, Call&& call) {
    dialogs::SelfVoice voice(rt);
    const dialogs::VoiceScope scope(voice);
    return call();
}

}  // namespace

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
    return voiced(rt, [&] { return dialogs::run_first_config(rt); });
}

std::optional<std::string> WxDialogs::ask_player_name(const Runtime& rt, const Translator& tr,
                                                      const std::string& current) {
    if (!ready()) return std::nullopt;
    return voiced(rt, [&] { return dialogs::ask_player_name(tr, current); });
}

bool WxDialogs::log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) {
    if (!ready()) return false;
    return voiced(rt, [&] { return dialogs::log_in_club(rt.deployment, tr, save); });
}

void WxDialogs::contact_form(const Runtime& rt) {
    if (!ready()) return;
    voiced(rt, [&] { return TicketForm(rt).show(); });
}

}  // namespace ds
