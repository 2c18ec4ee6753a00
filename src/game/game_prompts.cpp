#include "game/game_prompts.h"

#include <string>
#include <utility>
#include <vector>

#include "ui/m_pro.h"

namespace ds {

namespace {

// The standard set without "open": the prompts open silently.
const std::vector<std::pair<std::string, std::string>>& prompt_sounds() {
    static const std::vector<std::pair<std::string, std::string>> sounds = {
        {"click", "menuclick.ogg"}, {"enter", "menuenter.ogg"}, {"close", "menuenter.ogg"}};
    return sounds;
}

struct PromptItem {
    const char* label;
    std::string tts;
    const char* result;
};

// Shows a two-item prompt; `yes_result` is the result text that means Yes.
PromptAnswer run_prompt(Runtime& rt, Window& window, const char* title, std::string message,
                        const std::vector<PromptItem>& items, const std::string& yes_result) {
    auto menu = m_pro::create(rt, title, true, "./sounds/", &window);
    if (!menu) return PromptAnswer::no;
    (*menu)->load_sounds(prompt_sounds());
    (*menu)->set_title_message(std::move(message));
    for (const auto& item : items)
        (*menu)->add_item(item.label, item.tts, std::string(item.result));
    const MenuResult result = (*menu)->show();
    if (result.kind() == MenuResult::Kind::exit) return PromptAnswer::window_closed;
    return result == yes_result ? PromptAnswer::yes : PromptAnswer::no;
}

}  // namespace

PromptAnswer confirm_exit_menu(Runtime& rt, Window& window) {
    return run_prompt(rt, window, "Confirm Exit", "Do you really want to exit?",
                      {{"Yes", "Yes", "yes"}, {"No", "No", "no"}}, "yes");
}

PromptAnswer ask_to_submit_score(Runtime& rt, Window& window, int camels_smashed) {
    return run_prompt(
        rt, window, "Submit Score",
        "You smashed " + std::to_string(camels_smashed) +
            " camel asses! Do you want to submit your score to the leaderboard?",
        {{"Yes", "Yes, submit my score", "submit"}, {"No", "No, return to menu", "back"}},
        "submit");
}

}  // namespace ds
