// Whole games, from the start message to each of the four ends.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <AL/al.h>

#include "game/game.h"
#include "game/game_fixture.h"
#include "game/game_session.h"

namespace ds {
namespace {

using test::GameWorld;
using Id = GameSoundId;

constexpr const char* kStart =
    "Game start. Smash as many camel asses as you can in five minutes. Avoid the wolves!";
constexpr const char* kConfirm = "Do you really want to exit?";

long count(const std::vector<std::string>& said, const std::string& text) {
    return std::count(said.begin(), said.end(), text);
}

bool any_starts_with(const std::vector<std::string>& said, const std::string& prefix) {
    return std::any_of(said.begin(), said.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

struct SubmitCase {
    const char* name;
    bool choose_yes;
};

class TimeOverEnd : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(TimeOverEnd, SaysTheScoreThenOffersToSubmitIt) {
    GameWorld w(7);
    // Walk up column 0 for the whole game, so some camels may be met.
    w.input.press(0.0, SDLK_UP);
    const double prompt_open = 300.0 + 3.0 + 1.05 + 1.0;
    if (!GetParam().choose_yes) w.input.tap(prompt_open, SDLK_DOWN);
    w.input.tap(prompt_open + 0.5, SDLK_RETURN);

    std::optional<int> submitted;
    GameHooks hooks;
    hooks.submit_score = [&](int score) { submitted = score; };
    // The loop of game(), watched between frames: the score is the camels
    // that went from the field under the player's feet (nothing else takes
    // a camel away).
    GameSession s(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(s.start().ok());
    for (int y : {5, 10, 50}) {  // in the walk's way, beside what chance brings
        rules::Camel camel = rules::new_camel(w.rt().random, w.clock.now());
        camel.x = 0;
        camel.y = y;
        s.state().camels.push_back(camel);
    }
    int score = 0;
    std::optional<GameEnd> end;
    while (!end) {
        std::multiset<std::pair<int, int>> before;
        for (const auto& c : s.state().camels) before.insert(c.get_position());
        end = s.frame();
        for (const auto& c : s.state().camels) {
            auto left = before.find(c.get_position());
            if (left != before.end()) before.erase(left);
        }
        for (const auto& cell : before) {
            EXPECT_EQ(cell, std::make_pair(s.state().player_x, s.state().player_y))
                << "a camel went elsewhere";
            ++score;
        }
    }
    ASSERT_EQ(end, GameEnd::time_over);
    EXPECT_GE(score, 3);
    EXPECT_EQ(s.finish(*end, hooks), GameOutcome::returned);

    const auto said = w.said();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), kStart);
    const std::string score_line =
        "Time is over! You smashed " + std::to_string(score) + " camel asses!";
    auto it = std::find(said.begin(), said.end(), score_line);
    ASSERT_NE(it, said.end()) << score_line;
    // The prompt opens after the score line, with the same score.
    const std::string title = "You smashed " + std::to_string(score) +
                              " camel asses! Do you want to submit your score to the leaderboard?";
    auto prompt = std::find(it, said.end(), title);
    ASSERT_NE(prompt, said.end());
    ASSERT_NE(prompt + 1, said.end());
    EXPECT_EQ(*(prompt + 1), "Yes, submit my score");

    if (GetParam().choose_yes) {
        EXPECT_EQ(submitted, score);
    } else {
        EXPECT_FALSE(submitted.has_value());
    }
    EXPECT_EQ(w.audio.audio_manager.source_count(), 0u);
    EXPECT_EQ(w.audio.audio_manager.buffer_count(), 0u);
    EXPECT_TRUE(w.audio.device.is_open());
}

INSTANTIATE_TEST_SUITE_P(Answers, TimeOverEnd,
                         ::testing::Values(SubmitCase{"yes", true}, SubmitCase{"no", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WolfEnd, SaysOnlyTimeIsOverAndShowsNoPrompt) {
    GameWorld w;
    GameSession s(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(s.start().ok());
    s.state().game_duration = 10.0 + (w.clock.now() - s.state().start_time);
    rules::Wolf wolf = rules::new_wolf(w.rt().random, w.clock.now());
    wolf.x = s.state().player_x;
    wolf.y = s.state().player_y;
    s.state().wolves.push_back(wolf);

    auto end = s.frame();
    ASSERT_EQ(end, GameEnd::wolf);
    bool submitted = false;
    GameHooks hooks;
    hooks.submit_score = [&](int) { submitted = true; };
    const double before = w.clock.now();
    EXPECT_EQ(s.finish(*end, hooks), GameOutcome::returned);

    const auto said = w.said();
    EXPECT_EQ(said.back(), "Time is over!");
    EXPECT_FALSE(any_starts_with(said, "Time is over! You smashed"));
    EXPECT_FALSE(any_starts_with(said, "You smashed"));
    EXPECT_FALSE(any_starts_with(said, "You stepped on a wolf"));
    EXPECT_FALSE(submitted);
    // The 3 s wait and the 21 fade rounds of 0.05 s, nothing more.
    EXPECT_NEAR(w.clock.now() - before, 3.0 + 1.05, 1e-6);
    EXPECT_EQ(w.audio.audio_manager.source_count(), 0u);
    EXPECT_EQ(w.audio.audio_manager.buffer_count(), 0u);
}

TEST(EscapeEnd, ConfirmedWithYes) {
    GameWorld w;
    w.input.tap(1.0, SDLK_ESCAPE);
    w.input.tap(1.5, SDLK_RETURN);
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, GameOutcome::returned);
    const auto said = w.said();
    EXPECT_EQ(count(said, kConfirm), 1);
    EXPECT_EQ(said.back(), "Back to main menu");
    EXPECT_EQ(w.audio.audio_manager.source_count(), 0u);
}

TEST(EscapeEnd, AnsweredNoTwiceTheGameGoesOn) {
    GameWorld w;
    w.input.tap(1.0, SDLK_ESCAPE);
    w.input.tap(1.2, SDLK_DOWN);
    w.input.tap(1.4, SDLK_RETURN);  // No
    w.input.tap(2.0, SDLK_c);
    w.input.tap(3.0, SDLK_ESCAPE);
    w.input.tap(3.5, SDLK_ESCAPE);  // Escape inside the prompt is No too
    w.input.tap(4.0, SDLK_c);
    w.input.tap(5.0, SDLK_ESCAPE);
    w.input.tap(5.5, SDLK_RETURN);  // Yes
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, GameOutcome::returned);
    const auto said = w.said();
    EXPECT_EQ(count(said, kConfirm), 3);
    EXPECT_EQ(count(said, "0 0"), 2);
    EXPECT_EQ(count(said, "Back to main menu"), 1);
    EXPECT_EQ(said.back(), "Back to main menu");
}

TEST(EscapeEnd, WithoutConfirmationLeavesAtOnce) {
    GameWorld w;
    w.store("confirm_exit", false);
    w.input.tap(1.0, SDLK_ESCAPE);
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, GameOutcome::returned);
    const auto said = w.said();
    EXPECT_EQ(count(said, kConfirm), 0);
    EXPECT_EQ(said.back(), "Back to main menu");
    // Left at the first frame after the press, after the fade.
    EXPECT_LT(w.clock.now(), 1.0 + 1.05 + 0.1);
}

struct CloseCase {
    const char* name;
    bool escape_first;  // close while the confirm prompt is open
};

class WindowCloseEnd : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WindowCloseEnd, EndsTheProgramAndShutsDownTwiceHarmlessly) {
    GameWorld w;
    if (GetParam().escape_first) w.input.tap(1.0, SDLK_ESCAPE);
    w.input.close_window(1.5);
    auto outcome = game(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, GameOutcome::end_program);
    EXPECT_FALSE(test::window_layer_up());
    EXPECT_FALSE(w.audio.device.is_open());
    const auto said = w.said();
    EXPECT_NE(said.back(), "Back to main menu");
    EXPECT_EQ(count(said, kConfirm), GetParam().escape_first ? 1 : 0);
    w.screen().close();
    EXPECT_FALSE(w.screen().is_open());
    EXPECT_TRUE(shutdown_openal(w.audio).ok());
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowCloseEnd,
                         ::testing::Values(CloseCase{"during_play", false},
                                           CloseCase{"during_confirm_prompt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeOverEnd, WindowClosedDuringScorePromptEndsProgramWithoutSubmitting) {
    GameWorld w;
    GameSession s(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(s.start().ok());
    s.state().game_duration = 0.5;
    std::optional<GameEnd> end;
    while (!(end = s.frame())) {
    }
    ASSERT_EQ(end, GameEnd::time_over);
    w.input.close_window(w.clock.now() + 3.0 + 1.05 + 0.5);
    bool submitted = false;
    GameHooks hooks;
    hooks.submit_score = [&](int) { submitted = true; };
    EXPECT_EQ(s.finish(*end, hooks), GameOutcome::end_program);
    EXPECT_FALSE(submitted);
    EXPECT_FALSE(w.audio.device.is_open());
    EXPECT_FALSE(test::window_layer_up());
}

// A key that ended the loop's last wait, at the very end of the time, stays
// for the score prompt as a key still queued would: Enter there is Yes.
TEST(TimeOverEnd, AKeyThatEndedTheLastWaitReachesTheScorePrompt) {
    GameWorld w;
    GameSession s(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(s.start().ok());
    s.state().game_duration = 0.5;
    w.input.press(s.state().start_time + 0.5, SDLK_RETURN);
    std::optional<GameEnd> end;
    while (!(end = s.frame())) {
    }
    ASSERT_EQ(end, GameEnd::time_over);
    std::optional<int> submitted;
    GameHooks hooks;
    hooks.submit_score = [&](int score) { submitted = score; };
    EXPECT_EQ(s.finish(*end, hooks), GameOutcome::returned);
    EXPECT_EQ(submitted, 0);
}

bool in_state(GameSession& s, GameSoundId id, audio::SourceState state) {
    auto st = s.sounds().source(id).state();
    return st && *st == state;
}

bool looping(GameSession& s, GameSoundId id) { return s.sounds().source(id).looping().value(); }

TEST(GameStart, SetsTheVolumePlacesTheListenerAndStartsTheAmbience) {
    GameWorld w;
    w.store("ambient_volume", 0.3);
    GameSession s(w.rt(), w.screen(), w.audio);
    ASSERT_TRUE(s.start().ok());

    for (std::size_t i = 0; i < kGameSoundCount; ++i) {  // five steps, seven more and the beep
        const auto id = static_cast<GameSoundId>(i);
        ASSERT_TRUE(s.sounds().has(id)) << i;
        EXPECT_NEAR(*s.sounds().source(id).gain(), 0.3, 1e-6) << i;
    }
    EXPECT_DOUBLE_EQ(w.audio.audio_manager.master_gain(), 0.3);

    using audio::SourceState;
    EXPECT_TRUE(in_state(s, Id::welcome_sound, SourceState::playing));
    EXPECT_TRUE(in_state(s, Id::amb_sound, SourceState::playing));
    EXPECT_TRUE(in_state(s, Id::pause_sound, SourceState::initial));
    EXPECT_TRUE(in_state(s, Id::camel_ahead_sound, SourceState::initial));
    for (GameSoundId id : {Id::amb_sound, Id::pause_sound, Id::camel_ahead_sound})
        EXPECT_TRUE(looping(s, id));
    EXPECT_FALSE(looping(s, Id::welcome_sound));
    EXPECT_FALSE(looping(s, Id::move1));

    // Facing +y with +z up, so +x is heard on the right.
    ALfloat position[3] = {1, 1, 1}, orientation[6] = {};
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_ORIENTATION, orientation);
    for (ALfloat p : position) EXPECT_EQ(p, 0.0f);
    const ALfloat expected[6] = {0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(orientation[i], expected[i]) << i;

    EXPECT_EQ(w.said(), std::vector<std::string>{kStart});
    cleanup_game_audio(s.sounds(), w.audio.audio_manager);
}

// Between games no OpenAL source is left, so the mixer rests (the device
// stays open) and the menus after a game cost what they did before it; the
// next game's first sound brings it back.
TEST(Games, TheMixerRestsBetweenGames) {
    GameWorld w;
    for (int round = 0; round < 2; ++round) {
        GameSession s(w.rt(), w.screen(), w.audio);
        ASSERT_TRUE(s.start().ok()) << round;
        EXPECT_FALSE(w.audio.device.resting()) << round;
        ASSERT_EQ(s.finish(GameEnd::escape, {}), GameOutcome::returned);
        EXPECT_TRUE(w.audio.device.resting()) << round;
        EXPECT_TRUE(w.audio.device.is_open()) << round;
    }
}

TEST(Games, AHundredInARowLeaveNoSourceOrBufferBehind) {
    GameWorld w;
    // Short files keep a hundred starts quick; only the count of objects matters here.
    for (const auto& file : std::filesystem::directory_iterator("sounds"))
        test::write_tone_ogg(file.path(), 440.0, 0.1);
    for (int round = 0; round < 100; ++round) {
        GameSession s(w.rt(), w.screen(), w.audio);
        ASSERT_TRUE(s.start().ok()) << round;
        rules::Camel camel = rules::new_camel(w.rt().random, w.clock.now());
        camel.x = 1;
        camel.y = 2;
        camel.last_played = -10.0;
        s.state().camels.push_back(camel);
        s.frame();
        ASSERT_EQ(w.audio.audio_manager.source_count(), 1u) << round;  // the cue
        ASSERT_EQ(s.finish(GameEnd::escape, {}), GameOutcome::returned);
        ASSERT_EQ(w.audio.device.live_sources(), 0u) << round;
        ASSERT_EQ(w.audio.device.live_buffers(), 0u) << round;
    }
    EXPECT_TRUE(w.audio.device.is_open());
}

// What stood at each wait of an end: how long it was, what had been said,
// and whether the ambience and the camel-ahead beep were sounding.
struct Wait {
    double seconds;
    std::vector<std::string> said;
    bool ambience, beep;
};

class WaitLog final : public Clock {
public:
    WaitLog(test::FakeClock& inner, std::function<Wait(double)> look)
        : inner_(inner), look_(std::move(look)) {}
    double now() const override { return inner_.now(); }
    void sleep(double seconds) override {
        if (recording) waits.push_back(look_(seconds));
        inner_.sleep(seconds);
    }
    bool recording = false;
    std::vector<Wait> waits;

private:
    test::FakeClock& inner_;
    std::function<Wait(double)> look_;
};

struct EndCase {
    const char* name;
    GameEnd end;
    const char* said_before_waiting;  ///< the line said before the 3 s wait, if the end has one
    bool beep_in_the_wait;
    const char* said_after_the_fade;
};

class EndOrder : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOrder, StepsComeInTheirOrder) {
    const EndCase& c = GetParam();
    GameWorld w;
    GameSession* session = nullptr;
    WaitLog clock(w.clock, [&](double seconds) {
        return Wait{seconds, w.said(), session->sounds().is_playing(Id::amb_sound),
                    session->sounds().is_playing(Id::camel_ahead_sound)};
    });
    Runtime rt{w.rt().deployment, clock,         w.rt().random,
               w.rt().input,      w.rt().speech, w.rt().open_url};
    GameSession s(rt, w.screen(), w.audio);
    session = &s;
    ASSERT_TRUE(s.start().ok());
    rules::Camel camel = rules::new_camel(w.rt().random, w.clock.now());
    camel.x = 0;
    camel.y = 50;
    s.state().camels.push_back(camel);
    ASSERT_FALSE(s.frame().has_value());  // the beep starts for the camel ahead
    const std::size_t before = w.said().size();
    w.input.tap(w.clock.now() + 3.0 + 1.05 + 0.5, SDLK_ESCAPE);  // leaves the score prompt

    clock.recording = true;
    s.finish(c.end, {});
    const bool waits_first = c.said_before_waiting != nullptr;
    ASSERT_GE(clock.waits.size(), waits_first ? 22u : 21u);
    std::size_t at = 0;
    if (waits_first) {
        const Wait& pause = clock.waits[at++];
        EXPECT_DOUBLE_EQ(pause.seconds, 3.0);
        ASSERT_EQ(pause.said.size(), before + 1);
        EXPECT_EQ(pause.said.back(), c.said_before_waiting);
        EXPECT_TRUE(pause.ambience);
        EXPECT_EQ(pause.beep, c.beep_in_the_wait);
    }
    for (int round = 0; round < 21; ++round, ++at) {
        EXPECT_DOUBLE_EQ(clock.waits[at].seconds, 0.05) << round;
        EXPECT_EQ(clock.waits[at].said.size(), before + (waits_first ? 1 : 0)) << round;
    }
    const auto said = w.said();
    if (c.said_after_the_fade != nullptr) {
        ASSERT_GT(said.size(), before + (waits_first ? 1 : 0));
        EXPECT_EQ(said[clock.waits[at - 1].said.size()], c.said_after_the_fade);
    } else {
        EXPECT_EQ(said.size(), clock.waits[at - 1].said.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndOrder,
    ::testing::Values(
        EndCase{"time_over", GameEnd::time_over, "Time is over! You smashed 0 camel asses!", false,
                "You smashed 0 camel asses! Do you want to submit your score to the leaderboard?"},
        EndCase{"wolf", GameEnd::wolf, "Time is over!", true, nullptr},
        EndCase{"escape", GameEnd::escape, nullptr, false, "Back to main menu"},
        EndCase{"window_close", GameEnd::window_close, nullptr, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GameStart, AMissingSoundFailsTheStartAndReleasesWhatWasLoaded) {
    GameWorld w;
    std::filesystem::remove("sounds/welcome.ogg");
    GameSession s(w.rt(), w.screen(), w.audio);
    auto started = s.start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("welcome.ogg"), std::string::npos)
        << started.error().message;
    EXPECT_TRUE(w.audio.device.is_open());             // the sounds before it were loaded ...
    for (std::size_t i = 0; i < kGameSoundCount; ++i)  // ... and released
        EXPECT_FALSE(s.sounds().has(static_cast<GameSoundId>(i))) << i;
    EXPECT_TRUE(w.said().empty());
    EXPECT_EQ(w.audio.device.live_sources(), 0u);
    EXPECT_EQ(w.audio.device.live_buffers(), 0u);

    auto outcome = game(w.rt(), w.screen(), w.audio);
    EXPECT_FALSE(outcome.ok());
}

TEST(GameStart, WithoutTheCamelBeepPrintsItsLineOnceAndPlays) {
    GameWorld w;
    std::filesystem::remove("sounds/camelbeep.ogg");
    w.input.tap(1.0, SDLK_c);
    w.input.close_window(2.0);
    w.input.press(0.0, SDLK_UP);
    ::testing::internal::CaptureStdout();
    auto outcome = game(w.rt(), w.screen(), w.audio);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.ok());
    const std::string line = "Erro: Arquivo de som sounds/camelbeep.ogg não encontrado!\n";
    const auto first = out.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find(line, first + 1), std::string::npos);
    // It walked: by t = 1 s about seven steps up column 0.
    const auto said = w.said();
    EXPECT_TRUE(any_starts_with(said, "0 "));
    EXPECT_EQ(count(said, "0 0"), 0);
}

}  // namespace
}  // namespace ds
