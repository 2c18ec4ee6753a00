// Every flow the player can reach, played in each language: no text the
// player hears may be left in its source wording by accident.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "app/log.h"
#include "shell/savedata.h"
#include "app/startup.h"
#include "support/fakes.h"
#include "support/sdl/scripted_input.h"
#include "support/world.h"

namespace ds {
namespace {

// Main menu order: Play, Learn Sounds, View online leaderboard, Get help,
// Credits, Exit.
void script_every_flow(test::ScriptedInput& in) {
    double t = 0.5;
    auto key = [&](SDL_Keycode k, double gap = 0.5) {
        in.tap(t, k);
        t += gap;
    };
    // Learn Sounds: both demonstrations, one left with Enter, one with Escape.
    key(SDLK_DOWN); key(SDLK_RETURN);
    key(SDLK_RETURN); key(SDLK_RETURN, 3.0);
    key(SDLK_DOWN); key(SDLK_RETURN); key(SDLK_ESCAPE);
    key(SDLK_UP); key(SDLK_UP); key(SDLK_RETURN);          // Back (wrapped)
    // The leaderboard of a site out of reach: the connection error (after
    // the request's pauses of 4.8 s), dismissed with Enter.
    key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_RETURN, 6.0); key(SDLK_RETURN);
    // Get help: the three manuals, the last one missing, then Escape.
    key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_RETURN);
    key(SDLK_RETURN); key(SDLK_DOWN); key(SDLK_RETURN); key(SDLK_DOWN); key(SDLK_RETURN);
    key(SDLK_ESCAPE);
    // Credits: every item, then Back.
    key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_DOWN); key(SDLK_RETURN);
    for (int i = 0; i < 7; ++i) key(SDLK_DOWN);
    key(SDLK_RETURN);
    // Volumes in the main menu, both ends of each.
    key(SDLK_HOME); key(SDLK_END); key(SDLK_PAGEUP); key(SDLK_PAGEDOWN);
    // A game left with Escape: every key, a walk, the prompt answered No then Yes.
    key(SDLK_RETURN, 3.0);
    key(SDLK_t); key(SDLK_v); key(SDLK_c); key(SDLK_p); key(SDLK_t); key(SDLK_p);
    key(SDLK_PAGEUP); key(SDLK_PAGEDOWN);
    in.press(t, SDLK_UP);
    in.release(t + 20.0, SDLK_UP);
    in.press(t + 20.0, SDLK_RIGHT);
    in.release(t + 40.0, SDLK_RIGHT);
    t += 41.0;
    key(SDLK_c);
    key(SDLK_ESCAPE); key(SDLK_DOWN); key(SDLK_RETURN);     // No
    key(SDLK_ESCAPE); key(SDLK_RETURN, 3.0);                // Yes
    // A game played to its end, the score not submitted.
    key(SDLK_RETURN, 320.0);
    key(SDLK_DOWN); key(SDLK_RETURN, 3.0);
    // Leave with Escape in the main menu (its release comes after the end).
    in.press(t, SDLK_ESCAPE);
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
    std::ostringstream log_text;
    Log log(log_text);

    testing::internal::CaptureStdout();
    const int status = run_session(world.rt(), log);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0) << log_text.str();
    EXPECT_EQ(input.pending(), 0u) << "the script outlived the program";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_EQ(line.find("[Translator] Aviso: Texto n\xc3\xa3o traduzido"), std::string::npos) << line;
    const auto said = world.voice().spoken();
    EXPECT_NE(std::find(said.begin(), said.end(), "Thanks for playing!"), said.end());
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           // (the translator lower-cases what fills a marker)
                           [](const std::string& s) { return s.ends_with(": empty curl response"); }),
              said.end())
        << "the leaderboard's connection error was said";
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationCoverage, ::testing::Values("en", "pt", "es"));

}  // namespace
}  // namespace ds
