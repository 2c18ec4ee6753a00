// The main menu and its submenus, with the game's real sounds.
#include "menus/menu.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>

#include "game/game.h"
#include "menus/screen_fixture.h"

namespace ds {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr const char* kTitle = "Use arrows and press enter to select.";
constexpr const char* kLearnTitle =
    "Learn sounds. Use arrows to choose a sound and press enter to hear it.";
constexpr const char* kHelpTitle =
    "Get help. Use arrows to select a manual language and press enter to open it in your web "
    "browser.";
constexpr const char* kCreditsTitle =
    "Credits. Use arrows to read the credits. Press escape when finished.";

class MainMenuTest : public test::ScreenFixture {
protected:
    MainMenuTest() {
        // The main menu is heard in English, from its source texts.
        std::filesystem::remove_all("languages");
        SaveData save(test::test_settings_key());
        save.set("confirm_exit", false);
    }
    std::string run() {
        const MenuResult result = menu(world.rt(), sdl.screen(), audio);
        EXPECT_NE(result.kind(), MenuResult::Kind::failed);
        return result.kind() != MenuResult::Kind::failed ? result.text() : result.error().message;
    }
};

TEST_F(MainMenuTest, OpensWithItsAnnouncementAndEscapeEnds) {
    keys(0, {SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Play"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "close"));
    EXPECT_NEAR(clock.now(), 2.1, 0.05);
    EXPECT_EQ(music().current_path(), "./sounds/mm.ogg");
}

TEST_F(MainMenuTest, ItemsInOrderAndExitWaitsForTheFade) {
    keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN,
             SDLK_RETURN});
    EXPECT_EQ(run(), "exit");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Play", "Learn Sounds", "View online leaderboard",
                                    "Get help", "Settings", "Credits", "Contact Ondrake", "Exit"));
    EXPECT_NEAR(clock.now(), 0.8 + 2.0, 0.05);
    EXPECT_TRUE(music().fading_out());
}

TEST_F(MainMenuTest, EachSubmenuReturnsWithTheMainMenusAnnouncement) {
    struct Case {
        int downs;
        const char* label;
        const char* title;
        const char* first;
        const char* second;  ///< said after Down in the submenu
    };
    const Case cases[] = {
        {1, "Learn Sounds", kLearnTitle, "Hear camel sound", "Hear wolf sound"},
        {3, "Get help", kHelpTitle, "Read the game manual in English",
         "Read the game manual in Portuguese"},
        {5, "Credits", kCreditsTitle, "Produced and conceived by the Dunestomp team.",
         "Game program written by the Dunestomp developers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        forget_said();
        played.clear();
        double t = clock.now();
        for (int i = 0; i < c.downs; ++i) t = keys(t, {SDLK_DOWN});
        keys(t, {SDLK_RETURN, SDLK_DOWN, SDLK_ESCAPE, SDLK_ESCAPE});
        EXPECT_EQ(run(), "exit");
        const auto s = said();
        ASSERT_GE(s.size(), 6u);
        EXPECT_THAT(std::vector<std::string>(s.end() - 5, s.end()),
                    ElementsAre(c.title, c.first, c.second, kTitle, "Play"));
        const auto labels = played_labels();
        ASSERT_GE(labels.size(), 5u);
        EXPECT_THAT(std::vector<std::string>(labels.end() - 5, labels.end()),
                    ElementsAre("open", "click", "close", "open", "close"));
    }
}

// The test world's site is a port where nothing listens: after the request's
// pauses the leaderboard says the connection error.
TEST_F(MainMenuTest, TheLeaderboardItemReturnsWithTheMainMenusAnnouncement) {
    keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    keys(10.0, {SDLK_ESCAPE, SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");
    // The pauses between the attempts are a wait the player is told of.
    EXPECT_THAT(said(),
                ElementsAre(kTitle, "Play", "Learn Sounds", "View online leaderboard", "Connecting",
                            "Connection error: Empty curl response", kTitle, "Play"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "click", "click", "enter", "open", "close"));
}

TEST_F(MainMenuTest, WindowClosedInASubmenuEndsTheMainMenuWithoutAnnouncement) {
    keys(0, {SDLK_DOWN, SDLK_RETURN});
    input.close_window(0.5);
    input.tap(3.0, SDLK_DOWN);
    EXPECT_EQ(run(), "exit");
    EXPECT_FALSE(test::window_layer_up());
    EXPECT_THAT(said(),
                ElementsAre(kTitle, "Play", "Learn Sounds", kLearnTitle, "Hear camel sound"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "click", "enter", "open"));
    // No menu took another frame or looked for keys on the closed window.
    EXPECT_NEAR(clock.now(), 0.5, 1.0 / 30 + 1e-6);
    EXPECT_EQ(input.pending(), 2u);
}

TEST_F(MainMenuTest, CreditsSayTheirLinesAndEnterOnlyPlaysTheEnterSound) {
    double t = keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    t = keys(t, {SDLK_RETURN});
    for (int i = 0; i < 7; ++i) t = keys(t, {SDLK_DOWN});
    keys(t, {SDLK_RETURN, SDLK_ESCAPE});  // Back, then leave
    EXPECT_EQ(run(), "exit");
    const std::vector<std::string> credits{
        kCreditsTitle,
        "Produced and conceived by the Dunestomp team.",
        "Game program written by the Dunestomp developers.",
        "Online service written by the Dunestomp server developers.",
        "Sound design by the Dunestomp sound team.",
        "First version made by the founding Dunestomp team.",
        "Reworked version: reworked by the Dunestomp team, programmed by the Dunestomp developers "
        "and realised by the whole Dunestomp project.",
        "All rights to Dunestomp belong to its creators.",
        "Back",
        kTitle,
        "Play",
    };
    const auto s = said();
    ASSERT_GE(s.size(), credits.size());
    EXPECT_EQ(std::vector<std::string>(s.end() - static_cast<long>(credits.size()), s.end()),
              credits);
}

TEST_F(MainMenuTest, SoundDemonstrations) {
    struct Case {
        bool wolf;
        SDL_Keycode key;
    };
    const Case cases[] = {
        {false, SDLK_RETURN}, {false, SDLK_ESCAPE}, {true, SDLK_RETURN}, {true, SDLK_ESCAPE}};
    for (const auto& c : cases) {
        const char* loop = c.wolf ? "./sounds/wolfnoise4.ogg" : "./sounds/camel.ogg";
        const char* crash = c.wolf ? "./sounds/wolfattack.ogg" : "./sounds/camelcrash.ogg";
        const char* item = c.wolf ? "Hear wolf sound" : "Hear camel sound";
        SCOPED_TRACE(std::string(item) + (c.key == SDLK_RETURN ? " then Enter" : " then Escape"));
        forget_said();
        played.clear();
        double t = keys(clock.now(), {SDLK_DOWN, SDLK_RETURN});
        if (c.wolf) t = keys(t, {SDLK_DOWN});
        t = keys(t, {SDLK_RETURN, SDLK_a});  // other keys are ignored
        input.close_window(t + 0.05);        // and so is the close request
        input.tap(t + 0.2, c.key);
        input.tap(t + 0.25, SDLK_ESCAPE);  // leaves Learn Sounds at its next frame
        keys(t + 0.3, {SDLK_ESCAPE});
        EXPECT_EQ(run(), "exit");

        const auto s = said();
        const std::string start = c.wolf ? "This is the wolf sound." : "This is the camel sound.";
        auto it = std::find_if(s.begin(), s.end(),
                               [&](const std::string& x) { return x.starts_with(start); });
        ASSERT_NE(it, s.end());
        std::vector<std::string> after(it + 1, s.end());
        std::vector<std::string> want;
        if (c.key == SDLK_RETURN)
            want.push_back(c.wolf ? "Unfortunately, you stepped on a wolf! 15 seconds of your "
                                    "precious time are now gone."
                                  : "You stepped on a camel's ass!");
        want.insert(want.end(), {kLearnTitle, item, kTitle, "Play"});
        EXPECT_EQ(after, want);

        const auto labels = played_labels();
        EXPECT_THAT(labels, Contains(loop));
        if (c.key == SDLK_RETURN) {
            auto crash_at = std::find_if(played.begin(), played.end(),
                                         [&](auto& p) { return p.label == crash; });
            auto close_at =
                std::find_if(crash_at, played.end(), [&](auto& p) { return p.label == "close"; });
            ASSERT_NE(close_at, played.end());
            // Learn Sounds was not back before the crash sound's length had passed.
            const double length = Chunk::load(crash)->length_ms() / 1000.0;
            EXPECT_GE(close_at->at - crash_at->at, length - 0.001);
            EXPECT_LT(close_at->at - crash_at->at, length + 0.1);
        } else {
            EXPECT_THAT(labels, Not(Contains(crash)));
        }
    }
}

// While its loop plays, a demonstration has nothing to do until a key
// arrives: it blocks on the queue rather than waking to look.
TEST_F(MainMenuTest, DemonstrationBlocksUntilAKey) {
    const double t = keys(0.0, {SDLK_DOWN, SDLK_RETURN, SDLK_RETURN});
    keys(t + 60.0, {SDLK_ESCAPE, SDLK_ESCAPE, SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");
    EXPECT_THAT(said(), Contains(testing::StartsWith("This is the camel sound.")));
    std::vector<int> during;
    for (const auto& [at, timeout] : input.waits())
        if (at > t && at < t + 60.0) during.push_back(timeout);
    EXPECT_THAT(during, testing::AllOf(testing::SizeIs(testing::Le(3u)), testing::Each(-1)));
}

TEST_F(MainMenuTest, GetHelpOpensThePresentManualAndSaysTheMissingOne) {
    std::filesystem::create_directories("help");
    std::ofstream("help/manual-pt.html") << "<html></html>";
    double t = keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    t = keys(t, {SDLK_RETURN, SDLK_DOWN, SDLK_RETURN});
    keys(t, {SDLK_ESCAPE, SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");
    EXPECT_THAT(world.opened_urls(),
                ElementsAre("file://" + (cwd.path() / "help" / "manual-pt.html").string()));
    EXPECT_THAT(
        said(),
        ElementsAreArray<std::string>(
            {kTitle, "Play", "Learn Sounds", "View online leaderboard", "Get help", kHelpTitle,
             "Read the game manual in English", "English manual file not found.", kHelpTitle,
             "Read the game manual in English", "Read the game manual in Portuguese", kHelpTitle,
             "Read the game manual in Portuguese", kTitle, "Play"}));
}

// Each volume key starts from the volume stored now, and a menu back in
// front plays its sounds at it: a step made in a submenu or in a game is not
// undone by the next key in the main menu.
TEST_F(MainMenuTest, VolumeKeysStartFromTheStoredVolumeAcrossASubmenuAndAGame) {
    // Sounds 0.6 and music 0.5, as a new settings file holds them.
    keys(0, {SDLK_DOWN, SDLK_RETURN, SDLK_HOME, SDLK_PAGEUP, SDLK_ESCAPE, SDLK_HOME, SDLK_RETURN});
    // Play at 0.7; the game starts at 2.7.
    keys(3.0, {SDLK_PAGEDOWN, SDLK_PAGEDOWN, SDLK_PAGEDOWN, SDLK_PAGEDOWN, SDLK_ESCAPE});
    keys(6.0, {SDLK_DOWN, SDLK_PAGEUP, SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");

    std::vector<std::string> volumes;
    for (const auto& line : said())
        if (line.starts_with("Musica") || line.starts_with("Ambiente")) volumes.push_back(line);
    EXPECT_THAT(volumes,
                ElementsAre("Musica 55 por cento", "Ambiente 65 por cento",    // in Learn Sounds
                            "Musica 60 por cento",                             // in the main menu
                            "Ambiente 60 por cento", "Ambiente 55 por cento",  // in the game
                            "Ambiente 50 por cento", "Ambiente 45 por cento",
                            "Ambiente 50 por cento"));  // in the main menu
    EXPECT_EQ(stored("music_volume"), Json(0.6));
    EXPECT_EQ(stored("ambient_volume"), Json(0.5));

    // The main menu's own sounds: the open sound of its return from Learn
    // Sounds at 0.65, the click after the game at 0.45, then 0.5.
    auto at = [&](double t) {
        return std::find_if(played.begin(), played.end(), [&](const auto& p) { return p.at > t; });
    };
    auto back =
        std::find_if(at(0.45), played.end(), [](const auto& p) { return p.label == "open"; });
    ASSERT_NE(back, played.end());
    EXPECT_EQ(back->volume, mixer_volume(0.65));
    auto click =
        std::find_if(at(6.0), played.end(), [](const auto& p) { return p.label == "click"; });
    ASSERT_NE(click, played.end());
    EXPECT_EQ(click->volume, mixer_volume(0.45));
    auto close =
        std::find_if(at(6.2), played.end(), [](const auto& p) { return p.label == "close"; });
    ASSERT_NE(close, played.end());
    EXPECT_EQ(close->volume, mixer_volume(0.5));
}

// Notes, each time something looks for input, the fake time, the key it got
// and the state of the music stream.
class LookProbe final : public Input {
public:
    struct Look {
        double at;
        SDL_Keycode pressed;  // 0 when the look gave no key press
        bool playing, fading;
    };
    LookProbe(Input& inner, Clock& clock, const Music& music)
        : inner_(inner), clock_(clock), music_(music) {}
    bool poll(SDL_Event& e) override { return note(inner_.poll(e), e); }
    bool wait(SDL_Event& e, int timeout_ms) override { return note(inner_.wait(e, timeout_ms), e); }
    bool key_held(SDL_Scancode key) const override { return inner_.key_held(key); }
    void put_back(const SDL_Event& e) override { inner_.put_back(e); }
    std::vector<Look> looks;

private:
    bool note(bool got, const SDL_Event& e) {
        const bool press = got && e.type == SDL_KEYDOWN;
        looks.push_back(
            {clock_.now(), press ? e.key.keysym.sym : 0, music_.playing(), music_.fading_out()});
        return got;
    }
    Input& inner_;
    Clock& clock_;
    const Music& music_;
};

TEST_F(MainMenuTest, PlayFadesRunsTheGameAndRestartsTheMusic) {
    LookProbe probe(input, clock, music());
    Runtime rt{world.rt().deployment, clock, world.rt().random, probe, world.rt().speech,
               world.rt().open_url};
    keys(0, {SDLK_RETURN});       // Play at 0.1; the game starts at 2.1
    input.tap(2.5, SDLK_ESCAPE);  // ends the game
    input.tap(8.0, SDLK_ESCAPE);  // leaves the main menu
    const MenuResult result = menu(rt, sdl.screen(), audio);
    ASSERT_NE(result.kind(), MenuResult::Kind::failed);
    EXPECT_EQ(result, "exit");

    // Nothing looked for keys during the 2 s after Play, while the music faded.
    auto play = std::find_if(probe.looks.begin(), probe.looks.end(),
                             [](const auto& l) { return l.pressed == SDLK_RETURN; });
    ASSERT_NE(play, probe.looks.end());
    ASSERT_NE(play + 1, probe.looks.end());
    EXPECT_GE((play + 1)->at, play->at + 2.0 - 1e-6);
    EXPECT_TRUE((play + 1)->fading);
    // Back in the menu after the game: the music plays afresh, not the fading stream.
    auto back = std::find_if(play, probe.looks.end(), [](const auto& l) { return l.at > 4.0; });
    ASSERT_NE(back, probe.looks.end());
    EXPECT_TRUE(back->playing);
    EXPECT_FALSE(back->fading);
    EXPECT_EQ(music().current_path(), "./sounds/mm.ogg");

    const auto s = said();
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[0], kTitle);
    EXPECT_EQ(s[1], "Play");
    EXPECT_THAT(std::vector<std::string>(s.begin() + 2, s.end()),
                Contains(::testing::StartsWith("Game start.")));
    EXPECT_THAT(std::vector<std::string>(s.end() - 2, s.end()), ElementsAre(kTitle, "Play"));
    // No open sound on the way back: the music takes its place.
    EXPECT_THAT(played_labels(), ElementsAre("open", "enter", "close"));
}

}  // namespace
}  // namespace ds
