#include "menus/settings.h"

#include <iostream>
#include <memory>
#include <regex>

#include "menus/submenu.h"
#include "online/http.h"
#include "settings/json_values.h"
#include "shell/dialogs.h"

namespace ds {

namespace {

// An item's result that has the visit build the menu again.
constexpr const char* kRebuild = "rebuild";
constexpr const char* kReload = "reload";

MenuStep rebuild() { return MenuResult::from_text(kRebuild); }
MenuStep reload() { return MenuResult::from_text(kReload); }
constexpr const char* kLinked = "Club Ondrake linked successfully.";
constexpr const char* kOffline = "Clube Ondrake offline";
constexpr const char* kTitleMessage =
    "Settings. Use arrows to select an option and press enter to confirm.";

struct Toggle {
    const char* key;
    bool (*is_on)(const Json& stored);
    const char* enable_item;
    const char* disable_item;
    Json on;
    Json off;
};

const Toggle kToggles[] = {
    {"walk_mode", [](const Json& v) { return v == "classic"; }, "Enable Classic Walk Mode",
     "Disable Classic Walk Mode", "classic", "wasd"},
    {"play_logo", [](const Json& v) { return is_present(v); }, "Enable Play Logo on Start",
     "Disable Play Logo on Start", true, false},
    {"confirm_exit", [](const Json& v) { return is_present(v); }, "Enable Confirm Exit",
     "Disable Confirm Exit", true, false},
};

struct Language {
    const char* label;
    const char* spoken;
    const char* code;
};

const Language kLanguages[] = {
    {"English", "English", "en"},
    {"Português", "Portuguese", "pt"},
    {"Español", "Spanish", "es"},
};

const char* const kClubKeys[] = {"club_user_id",  "club_name",       "club_email",
                                 "club_is_admin", "club_auth_token", "game_profile_id",
                                 "club_linked_at"};

/// What one visit owns: its store, its translator, and where it came from.
struct Visit {
    Runtime& rt;
    Screen& screen;
    m_pro& main_menu;
    SaveData save;
    Translator tr;
};

bool club_user_set(const SaveData& save) { return is_present(save.get("club_user_id")); }

std::string club_status(const SaveData& save) {
    const Json name = save.get("club_name");
    const bool named = name.is_string() && !name.get_ref<const std::string&>().empty();
    return named && club_user_set(save) ? kLinked : kOffline;
}

MenuStep change_name_action(Visit& v) {
    const Json stored = v.save.get("player_name");
    std::string current = stored.is_string() ? stored.get<std::string>() : std::string();
    if (current.empty()) current = "Player";
    std::optional<std::string> typed;
    if (v.rt.dialogs != nullptr) typed = v.rt.dialogs->ask_player_name(v.tr, current);
    const std::string name = typed ? std::string(http::trim(*typed)) : std::string();
    if (name.empty()) {
        v.tr.speak("Name change cancelled");
    } else if (is_valid_player_name(name)) {
        v.save.set("player_name", name);
        v.tr.speak("Your name has been changed to " + name);
    } else {
        v.tr.speak("Invalid name. Use only letters, numbers, and single spaces.");
    }
    return rebuild();
}

MenuStep login_club_action(Visit& v) {
    if (v.rt.dialogs == nullptr || !v.rt.dialogs->log_in_club(v.rt, v.tr, v.save))
        return std::nullopt;
    v.tr.speak(club_status(v.save));
    return reload();
}

MenuStep logout_club_action(Visit& v) {
    for (const char* key : kClubKeys)
        v.save.set(key, std::string(key) == "club_is_admin" ? Json(false) : Json());
    v.tr.speak(kOffline);
    return reload();
}

MenuStep change_language_action(Visit& v) {
    auto menu = make_submenu(
        v.rt, v.screen, "Select Language",
        "Select your preferred language. Use arrows to choose and press enter to confirm.");
    for (const Language& language : kLanguages) {
        menu->add_item(language.label, language.spoken, [&v, &language] {
            v.save.set("language", language.code);
            Translator& main_tr = *v.main_menu.speech;
            main_tr.reload_language();
            main_tr.speak(std::string("Language changed to ") + language.spoken);
            return reload();
        });
    }
    menu->add_item("Back", "Back", std::string("back"));
    const MenuResult result = menu->show();
    if (result.kind() == MenuResult::Kind::back) return rebuild();
    return result;  // "reload", or the window closed
}

MenuStep toggle_action(Visit& v, const Toggle& toggle, const Json& value, const char* status) {
    v.save.set(toggle.key, value);
    v.tr.speak(status);
    return rebuild();
}

std::shared_ptr<m_pro> create_submenu(Visit& v) {
    auto menu = make_submenu(v.rt, v.screen, "Settings", kTitleMessage);
    menu->add_item("Change Your Name", "Change Your Name", [&v] { return change_name_action(v); });
    const std::string status = v.tr.get_translation(club_status(v.save));
    menu->add_item(status, status, [&v] { return login_club_action(v); });
    if (club_user_set(v.save)) {
        const std::string logout = v.tr.get_translation("Log out Clube Ondrake");
        menu->add_item(logout, logout, [&v] { return logout_club_action(v); });
    }
    menu->add_item("Change Language", "Change Language",
                   [&v] { return change_language_action(v); });
    for (const Toggle& toggle : kToggles) {
        // The item carries the value it writes: one Enter switches it once.
        const bool on = toggle.is_on(v.save.get(toggle.key));
        const char* item = on ? toggle.disable_item : toggle.enable_item;
        Json value = on ? toggle.off : toggle.on;
        const char* status = on ? "Disabled" : "Enabled";
        menu->add_item(item, item, [&v, &toggle, value, status] {
            return toggle_action(v, toggle, value, status);
        });
    }
    menu->add_item("Back", "Back", std::string("back"));
    return menu;
}

}  // namespace

bool is_valid_player_name(const std::string& name) {
    static const std::regex rule("^[a-zA-Z0-9]+( [a-zA-Z0-9]+)*$");
    return std::regex_match(name, rule);
}

MenuStep settings_submenu(Runtime& rt, Screen& screen, m_pro& main_menu) {
    Visit v{rt, screen, main_menu, SaveData(rt.deployment.settings_key), Translator(rt)};
    for (;;) {
        MenuResult result = create_submenu(v)->show();
        // Any item's text but "reload" builds the menu again.
        if (result.kind() == MenuResult::Kind::text && result.text() != kReload) continue;
        if (result.kind() != MenuResult::Kind::back) return result;
        main_menu.announce_return();
        return std::nullopt;
    }
}

}  // namespace ds
