// The keys every screen shares, in a game and in a menu: comma and period
// walk the message history, F1 says the screen's keys in the player's language.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "game/game.h"
#include "game/game_fixture.h"
#include "platform/durable_file.h"
#include "settings/fernet.h"
#include "ui/m_pro.h"
#include "ui/music.h"

namespace ds {
namespace {

using test::GameWorld;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kStart =
    "Game start. Smash as many camel asses as you can in five minutes. Avoid the wolves!";
constexpr const char* kScore = "You smashed 0 camel asses";

// The labels of the sounds the mixer played, while it lives.
struct PlayedLabels {
    PlayedLabels() {
        set_play_observer([this](const std::string& label, int) { labels.push_back(label); });
    }
    ~PlayedLabels() { set_play_observer({}); }
    long count(const std::string& label) const {
        return std::count(labels.begin(), labels.end(), label);
    }
    std::vector<std::string> labels;
};

TEST(GameHistory, CommaAndPeriodWalkWhatTheGameSaidAndStopAtItsEnds) {
    GameWorld w;
    w.store("confirm_exit", false);
    PlayedLabels played;
    double t = 1.0;
    w.input.tap(t, SDLK_v);
    w.input.tap(t += 0.2, SDLK_c);
    for (int i = 0; i < 4; ++i) w.input.tap(t += 0.2, SDLK_COMMA);
    for (int i = 0; i < 3; ++i) w.input.tap(t += 0.2, SDLK_PERIOD);
    w.input.tap(t += 0.2, SDLK_ESCAPE);
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_THAT(w.said(), ElementsAre(kStart, kScore, "0 0",          //
                                      "0 0", kScore, kStart, kStart,  // comma to the oldest
                                      kScore, "0 0", "0 0",           // period to the newest
                                      "Back to main menu"));
    EXPECT_EQ(played.count("historyedge"), 2);
    EXPECT_EQ(w.rt().speech.history->size(), 4u) << "what the walk said is not kept again";
}

// A settings file from before the sound and voice settings: the game plays
// with stereo panning and leaves the file as it was, since nothing changed
// (the keys join it at its next write, as the settings store's test shows).
TEST(OlderSettings, AFileWithoutTheNewKeysPlaysAndIsWrittenBackWithEveryOtherValue) {
    GameWorld w;
    const std::string old =
        R"({"player_name": "Rui", "language": "en", "walk_mode": "wasd", "play_logo": false, )"
        R"("confirm_exit": false, "music_volume": 0.35, "ambient_volume": 0.9, "club_user_id": null, )"
        R"("club_name": null, "club_email": null, "club_is_admin": false, "club_auth_token": null, )"
        R"("game_profile_id": null, "club_link_code": null, "club_linked_at": null})";
    auto cipher = Fernet::from_key(test::test_settings_key());
    ASSERT_TRUE(cipher.ok());
    ASSERT_TRUE(platform::replace_file_durably("config.dat", cipher->encrypt(old).value()).ok());
    w.input.tap(1.0, SDLK_v);
    w.input.tap(1.5, SDLK_ESCAPE);
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(w.audio.device.hrtf_active());
    EXPECT_THAT(w.said(), ElementsAre(kStart, kScore, "Back to main menu"));
    const auto token = platform::read_whole_file("config.dat");
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(cipher->decrypt(*token).value(), old);
}

struct Language {
    const char* code;
    const char* menu_help;  // how each key help begins in the language
    const char* game_help;
};

class KeyHelp : public ::testing::TestWithParam<Language> {};

TEST_P(KeyHelp, F1SaysTheKeysOfTheMenuAndOfTheGameInThePlayersLanguage) {
    GameWorld w;
    test::copy_data_folder("languages");
    w.store("language", GetParam().code);
    w.store("confirm_exit", false);
    w.store("walk_mode", "wasd");

    auto menu = std::move(m_pro::create(w.rt(), "Menu", true, "./sounds/", &w.screen()).value());
    menu->add_item("Play");
    w.input.tap(0.5, SDLK_F1);
    w.input.tap(0.7, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(true), "exit");

    const double t = w.clock.now();
    w.input.tap(t + 1.0, SDLK_F1);
    w.input.tap(t + 1.5, SDLK_ESCAPE);
    ASSERT_TRUE(game(w.rt(), w.screen(), w.audio).ok());

    const auto said = w.said();
    ASSERT_GE(said.size(), 6u);
    // The main menu's Escape leaves the game, and the walk keys are W, A, S, D.
    EXPECT_THAT(said[2], StartsWith(GetParam().menu_help));
    EXPECT_NE(said[2].find("Escape"), std::string::npos);
    EXPECT_THAT(said[4], StartsWith(GetParam().game_help));
    EXPECT_NE(said[4].find("W, A, S"), std::string::npos);
    EXPECT_NE(said[2], said[4]);
}

INSTANTIATE_TEST_SUITE_P(Languages, KeyHelp,
                         ::testing::Values(Language{"en", "Menu keys:", "Game keys:"},
                                           Language{"pt", "Teclas do menu:", "Teclas do jogo:"},
                                           Language{"es", "Teclas del menú:", "Teclas del juego:"}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace
}  // namespace ds
