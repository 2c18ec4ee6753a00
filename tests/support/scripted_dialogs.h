#pragma once
// The dialogs answered for the player, for tests of the screens that open
// them (the real dialogs are driven under Xvfb by tests/dialogs).
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace ds::test {

class ScriptedDialogs final : public Dialogs {
public:
    /// The name dialog's answers in turn: the text as typed, or nothing for
    /// Cancel. Once they run out it is cancelled.
    std::deque<std::optional<std::string>> names;
    /// The club login: stores what it likes through the visit's store and
    /// says whether an account was linked.
    std::function<bool(SaveData&)> log_in = [](SaveData&) { return false; };
    /// The first-run setup.
    std::function<Result<FirstRun>(const Runtime&)> first_run = [](const Runtime&) {
        return Result<FirstRun>(FirstRun::end_program);
    };
    /// Each dialog as it was opened: "first run", "name <current>", "club login", "contact form".
    std::vector<std::string> opened;

    Result<FirstRun> first_config(const Runtime& rt) override {
        opened.emplace_back("first run");
        return first_run(rt);
    }
    std::optional<std::string> ask_player_name(const Runtime&, const Translator&,
                                               const std::string& current) override {
        opened.push_back("name " + current);
        if (names.empty()) return std::nullopt;
        auto answer = names.front();
        names.pop_front();
        return answer;
    }
    bool log_in_club(const Runtime&, const Translator&, SaveData& save) override {
        opened.emplace_back("club login");
        return log_in(save);
    }
    void contact_form(const Runtime&) override { opened.emplace_back("contact form"); }
};

}  // namespace ds::test
