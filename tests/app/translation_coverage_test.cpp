// Every flow the player can reach, played in each language: no text the
// player hears may be left in its source wording by accident.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/log.h"
#include "app/startup.h"
#include "settings/savedata.h"
#include "support/fakes.h"
#include "support/scripted_dialogs.h"
#include "support/sdl/scripted_input.h"
#include "support/world.h"

namespace ds {
namespace {

// Main menu order: Play, Learn Sounds, View online leaderboard, Get help,
// Settings, Credits, Contact Ondrake, Exit.
void script_every_flow(test::ScriptedInput& in) {
    double t = 0.5;
    auto key = [&](SDL_Keycode k, double gap = 0.5) {
        in.tap(t, k);
        t += gap;
    };
    // Learn Sounds: both demonstrations, one left with Enter, one with Escape.
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    key(SDLK_RETURN);
    key(SDLK_RETURN, 3.0);
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    key(SDLK_ESCAPE);
    key(SDLK_UP);
    key(SDLK_UP);
    key(SDLK_RETURN);  // Back (wrapped)
    // The leaderboard of a site out of reach: the connection error (after
    // the request's pauses of 4.8 s), dismissed with Enter.
    key(SDLK_DOWN);
    key(SDLK_DOWN);
    key(SDLK_RETURN, 6.0);
    key(SDLK_RETURN);
    // Get help: the three manuals, the last one missing, then Escape.
    key(SDLK_DOWN);
    key(SDLK_DOWN);
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    key(SDLK_RETURN);
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    key(SDLK_ESCAPE);
    // Settings: three names (refused, cancelled, taken), a cancelled login,
    // the language menu walked and left by Back, each switch both ways.
    auto downs = [&](int n) {
        for (int i = 0; i < n; ++i) key(SDLK_DOWN);
    };
    downs(4);
    key(SDLK_RETURN);
    key(SDLK_RETURN);
    key(SDLK_RETURN);
    key(SDLK_RETURN);
    downs(1);
    key(SDLK_RETURN);
    downs(1);
    key(SDLK_RETURN);
    downs(3);
    key(SDLK_RETURN);
    for (int position : {3, 3, 4, 4, 5, 5}) {
        downs(position);
        key(SDLK_RETURN);
    }
    // A login that links the account: the main menu is built anew; then log out.
    downs(1);
    key(SDLK_RETURN);
    downs(4);
    key(SDLK_RETURN);
    downs(2);
    key(SDLK_RETURN);
    // Settings once more, left by Escape; then the contact form.
    downs(4);
    key(SDLK_RETURN);
    key(SDLK_ESCAPE);
    downs(6);
    key(SDLK_RETURN);
    // Credits: every item, then Back.
    downs(5);
    key(SDLK_RETURN);
    for (int i = 0; i < 7; ++i) key(SDLK_DOWN);
    key(SDLK_RETURN);
    // Volumes in the main menu, both ends of each.
    key(SDLK_HOME);
    key(SDLK_END);
    key(SDLK_PAGEUP);
    key(SDLK_PAGEDOWN);
    // A game left with Escape: every key, a walk, the prompt answered No then Yes.
    key(SDLK_RETURN, 3.0);
    key(SDLK_t);
    key(SDLK_v);
    key(SDLK_c);
    key(SDLK_p);
    key(SDLK_t);
    key(SDLK_p);
    key(SDLK_PAGEUP);
    key(SDLK_PAGEDOWN);
    in.press(t, SDLK_UP);
    in.release(t + 20.0, SDLK_UP);
    in.press(t + 20.0, SDLK_RIGHT);
    in.release(t + 40.0, SDLK_RIGHT);
    t += 41.0;
    key(SDLK_c);
    key(SDLK_ESCAPE);
    key(SDLK_DOWN);
    key(SDLK_RETURN);  // No
    key(SDLK_ESCAPE);
    key(SDLK_RETURN, 3.0);  // Yes
    // A game played to its end, the score not submitted.
    key(SDLK_RETURN, 320.0);
    key(SDLK_DOWN);
    key(SDLK_RETURN, 3.0);
    // Leave with Escape in the main menu (its release comes after the end).
    in.press(t, SDLK_ESCAPE);
}

// The right-hand sides of a language file's entries.
std::set<std::string> wordings_of(const std::string& path) {
    std::set<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto first = line.find_first_not_of(" \t\r", eq + 1);
        const auto last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos) out.insert(line.substr(first, last - first + 1));
    }
    return out;
}

class TranslationCoverage : public ::testing::TestWithParam<const char*> {};

TEST_P(TranslationCoverage, NoTextIsLeftUntranslated) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    test::TempCwd cwd;
    test::copy_data_folder("languages");
    test::copy_data_folder("sounds");
    test::copy_data_folder("help");
    std::filesystem::remove("help/manual-es.html");
    {
        SaveData save(test::test_settings_key());
        save.set("language", GetParam());
        save.set("play_logo", true);
    }

    test::FakeClock clock;
    test::ScriptedInput input(clock);
    script_every_flow(input);
    test::World world(input, clock, 7);
    test::ScriptedDialogs dialogs;
    dialogs.names = {std::string("Bad--name"), std::string(""), std::string("Good Name")};
    int logins = 0;
    dialogs.log_in = [&logins](SaveData& save) {
        if (++logins == 1) return false;
        save.set("club_user_id", 3);
        save.set("club_name", "Dora");
        return true;
    };
    world.rt().dialogs = &dialogs;
    std::ostringstream log_text;
    Log log(log_text);

    testing::internal::CaptureStdout();
    const int status = run_session(world.rt(), log);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0) << log_text.str();
    EXPECT_EQ(input.pending(), 0u) << "the script outlived the program";
    // The settings menu's club items are translated when it is built and
    // looked up again when said: a warning for a text that is already a
    // wording of the language file is no text left untranslated.
    const std::set<std::string> wordings =
        wordings_of("languages/" + std::string(GetParam()) + ".txt");
    const std::string warning = "[Translator] Aviso: Texto n\xc3\xa3o traduzido: '";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(warning)) continue;
        const std::string text = line.substr(warning.size(), line.size() - warning.size() - 1);
        EXPECT_TRUE(wordings.count(text) == 1) << line;
    }
    // Every dialog the script meant to reach was reached.
    EXPECT_TRUE(dialogs.names.empty());
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(dialogs.opened.back(), "contact form");
    EXPECT_EQ(SaveData(test::test_settings_key()).get("club_user_id"), Json())
        << "the log-out was not reached";
    const auto said = world.voice().spoken();
    EXPECT_NE(std::find(said.begin(), said.end(), "Thanks for playing!"), said.end());
    EXPECT_NE(
        std::find_if(said.begin(), said.end(),
                     // (the translator lower-cases what fills a marker)
                     [](const std::string& s) { return s.ends_with(": empty curl response"); }),
        said.end())
        << "the leaderboard's connection error was said";
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationCoverage, ::testing::Values("en", "pt", "es"));

}  // namespace
}  // namespace ds
