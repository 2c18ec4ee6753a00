#include "menus/settings.h"

#include <iostream>
#include <memory>
#include <regex>

#include "menus/submenu.h"
#include "online/http.h"
#include "settings/json_values.h"
#include "settings/stored_value.h"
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

/// What one visit owns: its store, its translator, and where it came from.
struct Visit {
    Runtime& rt;
    Window& window;
    m_pro& main_menu;
    GameAudio& audio;
    SaveData save;
    Translator tr;
};

struct Toggle {
    const char* key;
    bool (*is_on)(const Json& stored);
    const char* enable_item;
    const char* disable_item;
    Json on;
    Json off;
    /// Carries the new value out beyond the store, after its status word.
    void (*apply)(Visit& v, bool on) = nullptr;
};

// The next cue plays with it: the device is reset in place, not reopened.
void apply_headphones(Visit& v, bool on) {
    const Result<bool> active = v.audio.device.set_hrtf(on);
    if (!active) std::cout << "Headphones 3D sound: " << active.error().message << std::endl;
    if (on && !(active && *active))
        v.tr.speak(
            "This sound device cannot play 3D sound for headphones, so it keeps stereo panning.");
}

const Toggle kToggles[] = {
    {"walk_mode", [](const Json& v) { return v == "classic"; }, "Enable Classic Walk Mode",
     "Disable Classic Walk Mode", "classic", "wasd"},
    {"play_logo", [](const Json& v) { return is_present(v); }, "Enable Play Logo on Start",
     "Disable Play Logo on Start", true, false},
    {"confirm_exit", [](const Json& v) { return is_present(v); }, "Enable Confirm Exit",
     "Disable Confirm Exit", true, false},
    {"headphones_3d", [](const Json& v) { return setting_is_true(v); },
     "Enable 3D Sound for Headphones", "Disable 3D Sound for Headphones", true, false,
     apply_headphones},
};

struct Rate {
    const char* stored;
    const char* item;   // in the rate menu
    const char* label;  // the settings item, and what a choice says
};

const Rate kRates[] = {
    {"slower", "Slower", "Voice Rate: Slower"}, {"slow", "Slow", "Voice Rate: Slow"},
    {"normal", "Normal", "Voice Rate: Normal"}, {"fast", "Fast", "Voice Rate: Fast"},
    {"faster", "Faster", "Voice Rate: Faster"},
};
static_assert(std::size(kRates) == std::size(kVoiceRates));

constexpr const char* kRateUnderScreenReader = "Voice Rate: the screen reader keeps its own rate";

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
    if (v.rt.dialogs != nullptr) typed = v.rt.dialogs->ask_player_name(v.rt, v.tr, current);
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
        v.rt, v.window, "Select Language",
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

const Rate& stored_rate(const SaveData& save) {
    const Json stored = save.get("speech_rate");
    for (const Rate& rate : kRates)
        if (stored == rate.stored) return rate;
    return kRates[2];  // normal
}

// The rate reaches the system voice with its next text; a screen reader
// that runs takes the texts instead and keeps its own rate.
MenuStep change_rate_action(Visit& v) {
    auto menu = make_submenu(v.rt, v.window, "Voice Rate",
                             "Choose how fast the system voice speaks. Use arrows to choose and "
                             "press enter to confirm.");
    for (const Rate& rate : kRates) {
        menu->add_item(rate.item, rate.item, [&v, &rate] {
            v.save.set("speech_rate", rate.stored);
            apply_voice_rate(v.rt.speech, v.save);
            v.tr.speak(rate.label);
            return rebuild();
        });
    }
    menu->add_item("Back", "Back", std::string("back"));
    const MenuResult result = menu->show();
    if (result.kind() == MenuResult::Kind::back) return rebuild();
    return result;
}

MenuStep toggle_action(Visit& v, const Toggle& toggle, const Json& value, const char* status) {
    v.save.set(toggle.key, value);
    v.tr.speak(status);
    if (toggle.apply != nullptr) toggle.apply(v, value == toggle.on);
    return rebuild();
}

std::shared_ptr<m_pro> create_submenu(Visit& v) {
    auto menu = make_submenu(v.rt, v.window, "Settings", kTitleMessage);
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
    const char* rate =
        v.tr.speech().is_nvda_running() ? kRateUnderScreenReader : stored_rate(v.save).label;
    menu->add_item(rate, rate, [&v] { return change_rate_action(v); });
    menu->add_item("Back", "Back", std::string("back"));
    return menu;
}

}  // namespace

bool is_valid_player_name(const std::string& name) {
    static const std::regex rule("^[a-zA-Z0-9]+( [a-zA-Z0-9]+)*$");
    return std::regex_match(name, rule);
}

MenuStep settings_submenu(Runtime& rt, Window& window, m_pro& main_menu, GameAudio& audio) {
    Visit v{rt, window, main_menu, audio, SaveData(rt.deployment.settings_key), Translator(rt)};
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
