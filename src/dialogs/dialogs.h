#pragma once
// The dialogs as the screens reach them: through this one seam (the
// runtime's `dialogs`), so that menu and start-up tests can answer for the
// player, while the real ones are driven under Xvfb.
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/runtime.h"
#include "shell/savedata.h"
#include "shell/translator.h"

namespace ds {

enum class FirstRun { confirmed, end_program };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// The first-run setup. `confirmed` once the language and the first-run
    /// defaults are stored; `end_program` when the player left it otherwise.
    /// An error when it cannot be shown at all.
    virtual Result<FirstRun> first_config(const Runtime& rt) = 0;
    /// The change of name: the field's text as typed on OK, nothing on Cancel.
    virtual std::optional<std::string> ask_player_name(const Translator& tr,
                                                       const std::string& current) = 0;
    /// The settings menu's club login, storing through `save`; true when an
    /// account was linked.
    virtual bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) = 0;
    /// The contact form, until it closes.
    virtual void contact_form(const Runtime& rt) = 0;
};

/// The program's dialogs (wxWidgets). The toolkit starts with the first
/// dialog and stays up until this object ends; a dialog that cannot be shown
/// is reported on standard output and counts as cancelled.
class WxDialogs final : public Dialogs {
public:
    WxDialogs();
    ~WxDialogs() override;
    WxDialogs(const WxDialogs&) = delete;
    WxDialogs& operator=(const WxDialogs&) = delete;

    Result<FirstRun> first_config(const Runtime& rt) override;
    std::optional<std::string> ask_player_name(const Translator& tr,
                                               const std::string& current) override;
    bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) override;
    void contact_form(const Runtime& rt) override;

private:
    Status ready();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ds
