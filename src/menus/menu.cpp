#include "menus/menu.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "game/game.h"
#include "menus/leaderboard.h"
#include "menus/settings.h"
#include "menus/submenu.h"
#include "shell/dialogs.h"
#include "ui/m_pro.h"
#include "ui/music.h"
#include "window/input.h"

namespace ds {

namespace {

struct Demonstration {
    const char* loop_file;
    const char* start_text;
    const char* enter_file;
    const char* enter_text;
};

constexpr Demonstration kCamel{
    "./sounds/camel.ogg",
    "This is the camel sound. It will be played in loop in the position where a camel is. Try "
    "to center the sound to step on this animal. Press ESC to close this dialog.",
    "./sounds/camelcrash.ogg", "You stepped on a camel's ass!"};

constexpr Demonstration kWolf{
    "./sounds/wolfnoise4.ogg",
    "This is the wolf sound. It will be played in loop in the position where a wolf is. You "
    "must avoid stepping on a wolf at all costs. Press ESC to close this dialog.",
    "./sounds/wolfattack.ogg",
    "Unfortunately, you stepped on a wolf! 15 seconds of your precious time are now gone."};

struct Manual {
    const char* label;
    const char* file;
    const char* missing;
};

constexpr Manual kManuals[] = {
    {"Read the game manual in English", "manual-en.html", "English manual file not found."},
    {"Read the game manual in Portuguese", "manual-pt.html", "Portuguese manual file not found."},
    {"Read the game manual in Spanish", "manual-es.html", "Spanish manual file not found."},
};

constexpr std::pair<const char*, const char*> kCredits[] = {
    {"Produced by", "Produced and conceived by the Dunestomp team."},
    {"Client programming", "Game program written by the Dunestomp developers."},
    {"Server programming", "Online service written by the Dunestomp server developers."},
    {"Sound design", "Sound design by the Dunestomp sound team."},
    {"First version", "First version made by the founding Dunestomp team."},
    {"Reformulation",
     "Reworked version: reworked by the Dunestomp team, programmed by the Dunestomp developers "
     "and realised by the whole Dunestomp project."},
    {"Rights notice", "All rights to Dunestomp belong to its creators."},
};

// Shows a submenu; "back" brings the main menu's return announcement.
MenuStep run_submenu(m_pro& main_menu, m_pro& sub) {
    MenuResult result = sub.show();
    if (result.kind() != MenuResult::Kind::back) return result;
    main_menu.announce_return();
    return std::nullopt;
}

Chunk load_or_report(const std::string& file) {
    auto loaded = Chunk::load(file);
    if (loaded) return std::move(loaded.value());
    std::cout << "Erro ao carregar som " << file << ": " << loaded.error().message << std::endl;
    return {};
}

// Plays a sound in a loop until Enter or Escape. A sound that cannot be
// loaded is reported and the demonstration goes on silently, so the player
// still hears the texts and can leave as usual.
MenuStep demonstrate(Runtime& rt, m_pro& sub, const Demonstration& demo) {
    Chunk loop = load_or_report(demo.loop_file);
    const int channel = loop.play(-1, demo.loop_file);
    sub.speech->speak(demo.start_text);
    for (;;) {
        SDL_Event e;
        // Nothing is due until a key arrives: the loop plays by itself, so
        // block on the queue; Enter and Escape still take effect at once.
        if (!rt.input.wait(e, -1)) return std::nullopt;  // the window is gone
        if (is_key_press(e, SDLK_RETURN)) {
            if (channel >= 0) Mix_HaltChannel(channel);
            Chunk crash = load_or_report(demo.enter_file);
            crash.play(0, demo.enter_file);
            sub.speech->speak(demo.enter_text);
            rt.clock.sleep(crash.length_ms() / 1000.0);
            sub.say_title_and_item();
            return std::nullopt;
        }
        if (is_key_press(e, SDLK_ESCAPE)) {
            if (channel >= 0) Mix_HaltChannel(channel);
            sub.say_title_and_item();
            return std::nullopt;
        }
    }
}

MenuStep learn_sounds(Runtime& rt, Window& window, m_pro& main_menu) {
    auto sub =
        make_submenu(rt, window, "Learn Sounds",
                     "Learn sounds. Use arrows to choose a sound and press enter to hear it.");
    m_pro& s = *sub;
    sub->add_item("Camel Sound", "Hear camel sound",
                  [&rt, &s] { return demonstrate(rt, s, kCamel); });
    sub->add_item("Wolf Sound", "Hear wolf sound", [&rt, &s] { return demonstrate(rt, s, kWolf); });
    sub->add_item("Back", "Back", std::string("back"));
    return run_submenu(main_menu, s);
}

MenuStep open_manual(Runtime& rt, m_pro& sub, const Manual& manual) {
    const std::filesystem::path path = std::filesystem::path("help") / manual.file;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const auto absolute = std::filesystem::absolute(path, ec);
        if (rt.open_url) rt.open_url("file://" + absolute.string());
    } else {
        sub.speech->speak(manual.missing);
    }
    sub.say_title_and_item();
    return std::nullopt;
}

MenuStep readme(Runtime& rt, Window& window, m_pro& main_menu) {
    auto sub = make_submenu(rt, window, "Get Help",
                            "Get help. Use arrows to select a manual language and press enter to "
                            "open it in your web browser.");
    m_pro& s = *sub;
    for (const Manual& manual : kManuals)
        sub->add_item(manual.label, manual.label,
                      [&rt, &s, &manual] { return open_manual(rt, s, manual); });
    sub->add_item("Back", "Back", std::string("back"));
    return run_submenu(main_menu, s);
}

MenuStep credits(Runtime& rt, Window& window, m_pro& main_menu) {
    auto sub = make_submenu(rt, window, "Credits",
                            "Credits. Use arrows to read the credits. Press escape when finished.");
    for (const auto& [label, line] : kCredits) sub->add_item(label, line);
    sub->add_item("Back", "Back", std::string("back"));
    return run_submenu(main_menu, *sub);
}

MenuStep contact(Runtime& rt, m_pro& main_menu) {
    if (rt.dialogs != nullptr) rt.dialogs->contact_form(rt);
    main_menu.announce_return();
    return std::nullopt;
}

MenuStep start_game(Runtime& rt, Window& window, GameAudio& audio, m_pro& main_menu) {
    main_menu.fade_music_and_wait();
    auto outcome =
        game(rt, window, audio, GameHooks{[&rt](int camels) { submit_score(rt, camels); }});
    if (!outcome) return MenuResult::failed(outcome.error());
    if (*outcome == GameOutcome::end_program) return MenuResult::end_program();
    // The returning music takes the place of the open sound.
    main_menu.set_background_music("mm.ogg");
    main_menu.selected = 0;
    main_menu.say_title_and_item();
    return std::nullopt;
}

MenuStep leaderboard(Runtime& rt, Window& window, m_pro& main_menu) {
    if (view_leaderboard(rt, window) == "exit") return MenuResult::exit();
    main_menu.announce_return();
    return std::nullopt;
}

}  // namespace

MenuResult menu(Runtime& rt, Window& window, GameAudio& audio) {
    auto made = m_pro::create(rt, "Dunestomp Main Menu", true, "./sounds/", &window);
    if (!made) return MenuResult::failed(made.error());
    m_pro& mm = **made;
    mm.load_sounds(standard_menu_sounds());
    mm.set_background_music("mm.ogg");
    mm.set_title_message("Use arrows and press enter to select.");

    mm.add_item("Play", "Play", [&] { return start_game(rt, window, audio, mm); });
    mm.add_item("Learn Sounds", "Learn Sounds", [&] { return learn_sounds(rt, window, mm); });
    mm.add_item("View online leaderboard", "View online leaderboard",
                [&] { return leaderboard(rt, window, mm); });
    mm.add_item("Get help", "Get help", [&] { return readme(rt, window, mm); });
    mm.add_item("Settings", "Settings", [&] { return settings_submenu(rt, window, mm, audio); });
    mm.add_item("Credits", "Credits", [&] { return credits(rt, window, mm); });
    mm.add_item("Contact Ondrake", "Contact Ondrake", [&] { return contact(rt, mm); });
    mm.add_item("Exit", "Exit", std::string("exit"));

    return mm.show(true);
}

}  // namespace ds
