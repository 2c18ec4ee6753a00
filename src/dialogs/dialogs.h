#pragma once
// The program's dialogs, built on the dialog toolkit (wxWidgets).
#include <memory>

#include "shell/dialogs.h"

namespace ds {

/// The program's dialogs (wxWidgets). The toolkit starts with the first
/// dialog and stays up until this object ends; a dialog that cannot be shown
/// is reported on standard output and counts as cancelled.
class WxDialogs final : public Dialogs {
public:
    explicit WxDialogs(DialogHost host = {});
    ~WxDialogs() override;
    WxDialogs(const WxDialogs&) = delete;
    WxDialogs& operator=(const WxDialogs&) = delete;

    Result<FirstRun> first_config(const Runtime& rt) override;
    std::optional<std::string> ask_player_name(const Runtime& rt, const Translator& tr,
                                               const std::string& current) override;
    bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) override;
    void contact_form(const Runtime& rt) override;

private:
    Status ready();
    DialogHost host_;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ds
