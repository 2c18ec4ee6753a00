// The rules of one game, each case set up exactly on a started session.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "game/game_fixture.h"
#include "game/game_session.h"

namespace ds {
namespace {

using rules::ItemKind;
using test::GameWorld;
using Id = GameSoundId;

constexpr const char* kCamelHit = "You stepped on a camel's ass!";

long count(const std::vector<std::string>& said, const std::string& text) {
    return std::count(said.begin(), said.end(), text);
}

// A started game. The clock has run a while before it, as in the program,
// where the game begins long after the clock started.
struct RuleGame {
    explicit RuleGame(const std::function<void(GameWorld&)>& before = {}) {
        w.clock.set(10.0);
        if (before) before(w);
        started = s.start().ok();
    }
    double now() const { return w.clock.now(); }
    void hold(SDL_Keycode key) { w.input.press(now(), key); }
    void tap(SDL_Keycode key) { w.input.tap(now(), key, 0.001); }
    rules::GameState& st() { return s.state(); }
    bool playing(GameSoundId id) { return s.sounds().is_playing(id); }
    // Entities on a chosen cell, with their cue already due.
    rules::Camel camel(int x, int y) { return place(rules::new_camel(w.rt().random, now()), x, y); }
    rules::Wolf wolf(int x, int y) { return place(rules::new_wolf(w.rt().random, now()), x, y); }
    rules::Item item(int x, int y, ItemKind type) {
        rules::Item i = place(rules::new_item(w.rt().random, now()), x, y);
        i.type = type;
        return i;
    }
    void set_time_left(double seconds) { st().game_duration = seconds + (now() - st().start_time); }
    // Holds Up for five steps: each comes with the first frame at least
    // `interval` after the one before.
    void walk_at_pace(double interval) {
        SCOPED_TRACE("walking at " + std::to_string(interval) + " s a step");
        w.input.press(now(), SDLK_UP);
        std::vector<double> steps;
        for (int frame = 0; frame < 600 && steps.size() < 5; ++frame) {
            const int y = st().player_y;
            const double at = now();
            s.frame();
            if (st().player_y != y) steps.push_back(at);
        }
        w.input.release(now(), SDLK_UP);
        s.frame();
        ASSERT_EQ(steps.size(), 5u);
        for (std::size_t i = 1; i < steps.size(); ++i) {
            EXPECT_GE(steps[i] - steps[i - 1], interval - 1e-9) << "step " << i;
            EXPECT_LT(steps[i] - steps[i - 1], interval + 1.0 / 60 + 1e-9) << "step " << i;
        }
    }

    template <typename E>
    static E place(E e, int x, int y) {
        e.x = x;
        e.y = y;
        e.last_played = -100.0;
        return e;
    }

    GameWorld w;
    GameSession s{w.rt(), w.screen(), w.audio};
    bool started = false;
};

struct RuleCase {
    const char* name;
    std::function<void(RuleGame&)> run;
    std::function<void(GameWorld&)> before;
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, Hold) {
    RuleGame g(GetParam().before);
    ASSERT_TRUE(g.started);
    GetParam().run(g);
}

std::function<void(GameWorld&)> walk_mode(Json mode) {
    return [mode](GameWorld& w) { w.store("walk_mode", mode); };
}

// Holds the keys from (x, y) for one frame and expects the cell after it.
std::function<void(RuleGame&)> step(int x, int y, std::vector<SDL_Keycode> keys, int ex, int ey) {
    return [=](RuleGame& g) {
        g.st().player_x = x;
        g.st().player_y = y;
        for (SDL_Keycode k : keys) g.hold(k);
        g.s.frame();
        EXPECT_EQ(g.st().player_x, ex);
        EXPECT_EQ(g.st().player_y, ey);
    };
}

const RuleCase kRules[] = {
    {"down_and_left_at_the_bottom_moves_left", step(5, 0, {SDLK_DOWN, SDLK_LEFT}, 4, 0), {}},
    {"up_and_down_moves_down", step(5, 5, {SDLK_UP, SDLK_DOWN}, 5, 4), {}},
    {"up_and_down_at_the_bottom_moves_up", step(5, 0, {SDLK_UP, SDLK_DOWN}, 5, 1), {}},
    {"right_at_the_right_edge_stays", step(100, 3, {SDLK_RIGHT}, 100, 3), {}},
    {"classic_walks_with_arrows", step(0, 0, {SDLK_UP}, 0, 1), walk_mode("classic")},
    {"classic_ignores_w", step(0, 0, {SDLK_w}, 0, 0), walk_mode("classic")},
    {"wasd_walks_with_w", step(0, 0, {SDLK_w}, 0, 1), walk_mode("wasd")},
    {"wasd_ignores_arrows", step(0, 0, {SDLK_UP}, 0, 0), walk_mode("wasd")},
    {"no_walk_mode_walks_with_d", step(0, 0, {SDLK_d}, 1, 0), walk_mode(nullptr)},
    {"other_walk_mode_walks_with_s", step(0, 5, {SDLK_s}, 0, 4), walk_mode("Classic")},

    {"first_step_in_the_first_frame_then_at_the_step_rate",
     [](RuleGame& g) {
         g.hold(SDLK_UP);
         const double first = g.now();
         g.s.frame();
         EXPECT_EQ(g.st().player_y, 1);
         double at = first;
         for (int frame = 0; frame < 100 && g.st().player_y == 1; ++frame) {
             at = g.now();
             g.s.frame();
         }
         EXPECT_EQ(g.st().player_y, 2);
         EXPECT_NEAR(at - first, 0.15, 1e-9);
     },
     {}},

    {"two_camels_on_one_cell_both_count",
     [](RuleGame& g) {
         g.st().camels.push_back(g.camel(1, 0));
         g.st().camels.push_back(g.camel(1, 0));
         g.hold(SDLK_RIGHT);
         g.s.frame();
         EXPECT_EQ(g.st().camels_smashed, 2);
         EXPECT_TRUE(g.st().camels.empty());
         EXPECT_EQ(count(g.w.said(), kCamelHit), 2);
     },
     {}},

    {"wolf_with_time_to_spare_costs_15_seconds",
     [](RuleGame& g) {
         g.set_time_left(100.0);
         g.st().wolves.push_back(g.wolf(0, 0));
         const double at = g.now();
         EXPECT_FALSE(g.s.frame().has_value());
         EXPECT_NEAR(g.s.time_left(at), 85.0, 1e-9);
         EXPECT_EQ(g.w.said().back(), "You stepped on a wolf. Lost 15 seconds of game time!");
     },
     {}},

    {"wolf_with_10_seconds_left_ends_at_once",
     [](RuleGame& g) {
         g.set_time_left(10.0);
         g.st().wolves.push_back(g.wolf(0, 0));
         g.st().wolves.push_back(g.wolf(0, 0));
         EXPECT_EQ(g.s.frame(), GameEnd::wolf);
         EXPECT_EQ(g.st().wolves.size(), 1u);  // the walk stopped at the first
         EXPECT_EQ(count(g.w.said(), "You stepped on a wolf. Lost 15 seconds of game time!"), 0);
     },
     {}},

    {"time_loss_item_with_20_seconds_left_ends_the_next_frame",
     [](RuleGame& g) {
         g.set_time_left(20.0);
         g.st().items.push_back(g.item(0, 0, ItemKind::remove_time));
         EXPECT_FALSE(g.s.frame().has_value());
         EXPECT_EQ(g.w.said().back(), "For some reason, you lose 30 seconds of game time.");
         EXPECT_EQ(g.s.frame(), GameEnd::time_over);
     },
     {}},

    {"time_gain_item_goes_beyond_300_seconds",
     [](RuleGame& g) {
         g.st().items.push_back(g.item(0, 0, ItemKind::add_time));
         g.s.frame();
         EXPECT_GT(g.s.time_left(g.now()), 300.0);
         EXPECT_EQ(g.w.said().back(), "You just gained an extra 30 seconds of game time!");
     },
     {}},

    {"clear_wolves_item_removes_every_wolf",
     [](RuleGame& g) {
         g.st().wolves.push_back(g.wolf(50, 50));
         g.st().wolves.push_back(g.wolf(60, 60));
         g.st().items.push_back(g.item(0, 0, ItemKind::clear_wolves));
         g.s.frame();
         EXPECT_TRUE(g.st().wolves.empty());
         EXPECT_TRUE(g.st().items.empty());
         EXPECT_EQ(g.w.said().back(), "Mysteriously, all wolves vanish from the map.");
     },
     {}},

    {"speed_items_set_the_step_interval_for_30_seconds",
     [](RuleGame& g) {
         g.st().items.push_back(g.item(0, 0, ItemKind::speed_down));
         g.s.frame();
         EXPECT_DOUBLE_EQ(g.st().current_move_interval, 0.3);
         EXPECT_EQ(rules::active_speed_effect(g.st(), g.now()), ItemKind::speed_down);
         g.walk_at_pace(0.3);
         // A second speed item replaces the first and restarts the 30 s.
         g.w.clock.advance(10.0);
         g.st().items.push_back(g.item(g.st().player_x, g.st().player_y, ItemKind::speed_up));
         const double picked = g.now();
         g.s.frame();
         EXPECT_DOUBLE_EQ(g.st().current_move_interval, 0.075);
         EXPECT_DOUBLE_EQ(g.st().speed_effect_end_time, picked + 30.0);
         g.walk_at_pace(0.075);
         // And 30 s later the normal pace is back.
         g.w.clock.set(picked + 30.0);
         g.s.frame();
         g.walk_at_pace(0.15);
     },
     {}},

    {"five_minutes_of_play_with_two_pauses_in_them_end_the_game",
     [](RuleGame& g) {
         const double start = g.st().start_time;
         g.w.input.tap(start + 20.0, SDLK_p);
         g.w.input.tap(start + 50.0, SDLK_p);  // 30 s paused
         g.w.input.tap(start + 100.0, SDLK_p);
         g.w.input.tap(start + 160.0, SDLK_p);  // and 60 s more
         std::optional<GameEnd> end;
         while (!(end = g.s.frame())) {
         }
         EXPECT_EQ(end, GameEnd::time_over);
         EXPECT_NEAR(g.st().total_paused_time, 90.0, 2.0 / 60)
             << "the second pause forgot the first";
         EXPECT_NEAR(g.now() - start, 300.0 + 90.0, 2.0 / 60)
             << "seconds from the start to the end";
         EXPECT_EQ(count(g.w.said(), "Paused"), 2);
     },
     {}},

    {"t_during_a_pause_says_the_same_time_each_time",
     [](RuleGame& g) {
         g.tap(SDLK_p);
         g.s.frame();
         const std::string left = format_time(g.s.time_left(g.now()));
         for (int i = 0; i < 2; ++i) {
             g.w.clock.advance(7.0);
             g.tap(SDLK_t);
             g.s.frame();
             EXPECT_EQ(g.w.said().back(), left);
         }
         EXPECT_EQ(count(g.w.said(), "Paused"), 1);
     },
     {}},

    {"pause_holds_the_world_still",
     [](RuleGame& g) {
         g.st().items.push_back(g.item(0, 1, ItemKind::add_time));
         g.tap(SDLK_p);
         g.s.frame();
         EXPECT_TRUE(g.playing(Id::pause_sound));
         EXPECT_FALSE(g.playing(Id::amb_sound));
         g.hold(SDLK_UP);
         for (int i = 0; i < 30; ++i) g.s.frame();
         EXPECT_EQ(g.st().player_y, 0);
         g.tap(SDLK_p);
         const double before = g.st().total_paused_time;
         g.s.frame();
         EXPECT_GT(g.st().total_paused_time, before);
         EXPECT_EQ(g.st().player_y, 1);  // the rest of the unpausing frame runs
         EXPECT_TRUE(g.playing(Id::amb_sound));
         EXPECT_FALSE(g.playing(Id::pause_sound));
     },
     {}},

    {"speed_effect_running_out_in_a_pause_is_said_after_it",
     [](RuleGame& g) {
         const std::string expired = "Speed effect expired. Movement restored to normal.";
         g.st().items.push_back(g.item(0, 0, ItemKind::speed_up));
         g.s.frame();
         g.tap(SDLK_p);
         g.s.frame();
         g.w.clock.advance(40.0);
         g.s.frame();
         EXPECT_EQ(count(g.w.said(), expired), 0);
         g.tap(SDLK_p);
         g.s.frame();  // unpaused in this frame, after its speed check
         EXPECT_EQ(count(g.w.said(), expired), 0);
         g.s.frame();
         EXPECT_EQ(count(g.w.said(), expired), 1);
         EXPECT_DOUBLE_EQ(g.st().current_move_interval, 0.15);
     },
     {}},

    {"page_up_at_full_volume_stays_at_full",
     [](RuleGame& g) {
         g.tap(SDLK_PAGEUP);
         g.s.frame();
         EXPECT_EQ(SaveData(test::test_settings_key()).get("ambient_volume"), Json(1.0));
         EXPECT_EQ(g.w.said().back(), "Ambiente 100 por cento");
     },
     [](GameWorld& w) { w.store("ambient_volume", 1.0); }},

    {"page_down_from_0_6_stores_0_55",
     [](RuleGame& g) {
         g.tap(SDLK_PAGEDOWN);
         g.s.frame();
         EXPECT_EQ(SaveData(test::test_settings_key()).get("ambient_volume"), Json(0.55));
         EXPECT_EQ(g.w.said().back(), "Ambiente 55 por cento");
         EXPECT_NEAR(*g.s.sounds().source(Id::amb_sound).gain(), 0.55, 1e-6);
         EXPECT_NEAR(*g.s.sounds().source(Id::camel_ahead_sound).gain(), 0.55, 1e-6);
         EXPECT_DOUBLE_EQ(g.w.audio.audio_manager.master_gain(), 0.55);
     },
     {}},

    // The prompt is a menu with its own volume keys; the game takes up the
    // volume it left, and its next key starts from there.
    {"a_volume_stepped_in_the_confirm_prompt_holds_in_the_game",
     [](RuleGame& g) {
         g.tap(SDLK_ESCAPE);
         g.w.input.tap(g.now() + 0.1, SDLK_PAGEDOWN);
         g.w.input.tap(g.now() + 0.2, SDLK_DOWN);
         g.w.input.tap(g.now() + 0.3, SDLK_RETURN);  // No
         EXPECT_FALSE(g.s.frame().has_value());
         EXPECT_EQ(g.w.said().back(), "No");
         EXPECT_NEAR(*g.s.sounds().source(Id::amb_sound).gain(), 0.55, 1e-6);
         EXPECT_DOUBLE_EQ(g.w.audio.audio_manager.master_gain(), 0.55);
         g.tap(SDLK_PAGEUP);
         g.s.frame();
         EXPECT_EQ(g.w.said().back(), "Ambiente 60 por cento");
         EXPECT_EQ(SaveData(test::test_settings_key()).get("ambient_volume"), Json(0.6));
     },
     {}},

    // Another program (or screen) stores a volume while the game runs: the
    // next key starts from it, not from what the game last knew.
    {"a_volume_key_starts_from_what_another_writer_stored_meanwhile",
     [](RuleGame& g) {
         g.tap(SDLK_PAGEDOWN);
         g.s.frame();
         EXPECT_EQ(g.w.said().back(), "Ambiente 55 por cento");
         SaveData(test::test_settings_key()).set("ambient_volume", 0.3);
         g.tap(SDLK_PAGEUP);
         g.s.frame();
         EXPECT_EQ(g.w.said().back(), "Ambiente 35 por cento");
         EXPECT_EQ(SaveData(test::test_settings_key()).get("ambient_volume"), Json(0.35));
     },
     {}},

    {"cue_range_takes_20_and_leaves_20_1",
     [](RuleGame& g) {
         g.st().camels.push_back(g.camel(0, 20));
         g.st().camels.push_back(g.camel(20, 2));  // 20.0998 away
         g.s.frame();
         EXPECT_EQ(g.w.audio.audio_manager.source_count(), 1u);
         EXPECT_GT(g.st().camels[0].last_played, 0.0);
         EXPECT_EQ(g.st().camels[1].last_played, -100.0);
     },
     {}},

    {"seven_candidates_give_six_cues",
     [](RuleGame& g) {
         for (int d = 7; d >= 1; --d) g.st().camels.push_back(g.camel(d, 0));
         g.s.frame();
         EXPECT_EQ(g.w.audio.audio_manager.source_count(), 6u);
         EXPECT_EQ(g.st().camels.front().last_played, -100.0);  // the farthest, at 7
     },
     {}},

    {"at_equal_distance_a_camel_before_a_wolf",
     [](RuleGame& g) {
         for (int d = 1; d <= 5; ++d) g.st().items.push_back(g.item(d, 0, ItemKind::add_time));
         g.st().wolves.push_back(g.wolf(10, 0));
         g.st().camels.push_back(g.camel(0, 10));
         g.s.frame();
         EXPECT_GT(g.st().camels[0].last_played, 0.0);
         EXPECT_EQ(g.st().wolves[0].last_played, -100.0);
     },
     {}},

    {"at_equal_distance_a_wolf_before_an_item",
     [](RuleGame& g) {
         g.st().items.push_back(g.item(10, 0, ItemKind::add_time));
         for (int d = 1; d <= 5; ++d) g.st().items.push_back(g.item(d, 0, ItemKind::add_time));
         g.st().wolves.push_back(g.wolf(0, 10));
         g.s.frame();
         EXPECT_GT(g.st().wolves[0].last_played, 0.0);
         EXPECT_EQ(g.st().items[0].last_played, -100.0);
     },
     {}},

    {"camel_90_ahead_starts_the_beep_and_its_loss_stops_it",
     [](RuleGame& g) {
         g.st().camels.push_back(g.camel(0, 90));
         g.s.frame();
         EXPECT_TRUE(g.playing(Id::camel_ahead_sound));
         g.st().camels.clear();
         g.s.frame();
         EXPECT_FALSE(g.playing(Id::camel_ahead_sound));
     },
     {}},

    {"camel_on_the_row_or_behind_gives_no_beep",
     [](RuleGame& g) {
         g.st().player_y = 10;
         g.st().camels.push_back(g.camel(5, 10));
         g.st().camels.push_back(g.camel(0, 5));
         g.s.frame();
         EXPECT_FALSE(g.playing(Id::camel_ahead_sound));
     },
     {}},

    {"window_system_repeats_are_not_presses",
     [](RuleGame& g) {
         g.w.input.press(g.now(), SDLK_v, true);
         g.s.frame();
         EXPECT_EQ(count(g.w.said(), "You smashed 0 camel asses"), 0);
         g.tap(SDLK_v);
         g.s.frame();
         EXPECT_EQ(g.w.said().back(), "You smashed 0 camel asses");
     },
     {}},

    // No frame runs while the prompt is open, so nothing spawns meanwhile.
    {"a_long_confirm_prompt_brings_no_crowd_after_it",
     [](RuleGame& g) {
         g.tap(SDLK_ESCAPE);
         g.w.input.tap(g.now() + 30.0, SDLK_DOWN);
         g.w.input.tap(g.now() + 30.5, SDLK_RETURN);  // No
         EXPECT_FALSE(g.s.frame().has_value());
         g.s.frame();
         EXPECT_LE(g.st().camels.size() + g.st().wolves.size() + g.st().items.size(), 1u);
     },
     {}},

    {"confirm_prompt_open_past_the_time_left_then_no_ends_the_game",
     [](RuleGame& g) {
         g.set_time_left(1.0);
         g.tap(SDLK_ESCAPE);
         g.w.input.tap(g.now() + 4.0, SDLK_DOWN);
         g.w.input.tap(g.now() + 5.0, SDLK_RETURN);  // No
         EXPECT_FALSE(g.s.frame().has_value());
         EXPECT_EQ(g.s.frame(), GameEnd::time_over);
     },
     {}},

    // A key ends the wait at once, but its frame comes no sooner than the
    // frame limit after the previous wait ended, and at once after a slow frame.
    {"a_key_is_handled_at_the_frame_limit_counted_from_the_last_wait",
     [](RuleGame& g) {
         const std::string score = "You smashed 0 camel asses";
         g.s.frame();
         const double ended = g.now();
         g.w.clock.advance(0.005);  // work outside the wait
         g.w.input.tap(g.now() + 0.001, SDLK_v);
         g.s.frame();
         EXPECT_NEAR(g.now() - ended, 1.0 / 60, 1e-9);
         EXPECT_EQ(count(g.w.said(), score), 0);
         g.s.frame();
         EXPECT_EQ(count(g.w.said(), score), 1);
         const double ended2 = g.now();
         g.w.clock.advance(0.03);  // a slow frame
         g.w.input.tap(g.now() + 0.001, SDLK_v);
         g.s.frame();
         EXPECT_NEAR(g.now() - ended2, 0.031, 1e-9);
         g.s.frame();
         EXPECT_EQ(count(g.w.said(), score), 2);
     },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Rules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spawning, ACamelOnThePlayersCellIsCountedInTheSameFrame) {
    RuleGame g;
    ASSERT_TRUE(g.started);
    // Find a frame that adds a camel, then replay it from the same state,
    // draws and clock reading with the player standing on the camel's cell.
    for (int frame = 0; frame < 5000; ++frame) {
        const Random saved = g.w.rt().random;
        const rules::GameState before = g.st();
        const double at = g.now();
        g.s.frame();
        if (g.st().camels.size() <= before.camels.size()) continue;
        const std::size_t added = g.st().camels.size() - before.camels.size();
        const auto [x, y] = g.st().camels.back().get_position();
        g.st() = before;
        g.w.rt().random = saved;
        g.w.clock.set(at);
        g.st().player_x = x;
        g.st().player_y = y;
        g.s.frame();
        EXPECT_EQ(g.st().camels_smashed, before.camels_smashed + 1);
        EXPECT_EQ(g.st().camels.size(), before.camels.size() + added - 1);
        EXPECT_EQ(count(g.w.said(), kCamelHit), 1);
        return;
    }
    FAIL() << "no camel came in 5000 frames";
}

// However little is due, a running game starts a frame at most 0.1 s after
// the last. A camel drawn in a spawn slot comes into play in the frame that
// draws the slot, and its first cue comes a repeat interval after that: so
// the cue the pool plays lies at most 0.1 s beyond that interval after the
// slot, and never before it.
TEST(FrameWait, NothingDueStillStartsAFrameWithinTheCap) {
    RuleGame g;
    ASSERT_TRUE(g.started);
    // Spawned camels are moved next to the player (who stays in the corner),
    // so each is in range and its cue is told apart by where it plays.
    constexpr std::pair<int, int> kNear[] = {{1, 0}, {0, 1}, {1, 1}};
    struct Spawned {
        std::size_t index;
        double first_slot, last_slot;  ///< clock readings of the frame's slots
        std::optional<double> first_cue;
    };
    std::vector<Spawned> spawned;
    const auto slot_reading = [&](double played) {
        return g.st().start_time + g.st().total_paused_time + played;
    };
    // A pool source playing at the camel's place. None plays there before
    // the camel's first cue, so the first frame that finds one played it.
    const auto cue_heard = [&](const rules::Camel& c) {
        for (const audio::Source& src : g.w.audio.audio_manager.sources()) {
            const auto pos = src.position();
            const auto state = src.state();
            if (pos && state && *state == audio::SourceState::playing &&
                std::abs((*pos)[0] - c.x / rules::kCueRange) < 1e-6 &&
                std::abs((*pos)[1] - c.y / rules::kCueRange) < 1e-6)
                return true;
        }
        return false;
    };
    double widest = 0.0;
    for (int frame = 0; frame < 3000; ++frame) {
        const double at = g.now();
        const std::size_t camels = g.st().camels.size();
        const std::optional<double> drawn = g.st().spawns_drawn_to;
        ASSERT_FALSE(g.s.frame().has_value());
        widest = std::max(widest, g.now() - at);
        for (Spawned& s : spawned)
            if (!s.first_cue && cue_heard(g.st().camels[s.index])) s.first_cue = at;
        if (g.st().camels.size() > camels && spawned.size() < std::size(kNear)) {
            const double last = *g.st().spawns_drawn_to;
            const double first = drawn ? *drawn + rules::kSpawnSlot : last;
            rules::Camel& c = g.st().camels.back();
            std::tie(c.x, c.y) = kNear[spawned.size()];
            spawned.push_back(
                {g.st().camels.size() - 1, slot_reading(first), slot_reading(last), {}});
        }
        if (spawned.size() == std::size(kNear) &&
            std::all_of(spawned.begin(), spawned.end(),
                        [](const Spawned& s) { return s.first_cue; }))
            break;
    }
    ASSERT_EQ(spawned.size(), std::size(kNear)) << "too few camels came in 3000 frames";
    const double interval = rules::repeat_interval(rules::EntityKind::camel);
    for (std::size_t i = 0; i < spawned.size(); ++i) {
        SCOPED_TRACE("camel " + std::to_string(i));
        ASSERT_TRUE(spawned[i].first_cue) << "its cue never played";
        EXPECT_LE(*spawned[i].first_cue - spawned[i].first_slot, interval + 0.1 + 1e-9);
        EXPECT_GE(*spawned[i].first_cue - spawned[i].last_slot, interval - 1e-9);
    }
    EXPECT_LE(widest, 0.1 + 1e-3);
    EXPECT_GT(widest, 0.05) << "the loop slept: nothing was due most of the time";
}

// Between the things it has to do the loop sleeps on the queue: a held key
// still steps at each interval and a cue still repeats on time, in far fewer
// frames than a loop waking 60 times a second runs; a pause wakes it only
// for keys and its safeguard.
TEST(FrameWait, StepsAndCuesKeepTheirTimesInFewFrames) {
    RuleGame g;
    ASSERT_TRUE(g.started);
    g.st().camels.push_back(g.camel(3, 12));  // in range all along the walk
    g.st().camels.back().last_played = g.now();
    const double start = g.now(), walk = 4.4;
    g.hold(SDLK_UP);
    std::vector<double> frames, steps, cues;
    while (g.now() < start + walk) {
        const double at = g.now() - start;
        const int y = g.st().player_y;
        const double cued = g.st().camels.front().last_played;
        ASSERT_FALSE(g.s.frame().has_value());
        frames.push_back(at);
        if (g.st().player_y != y) steps.push_back(at);
        if (g.st().camels.front().last_played != cued) cues.push_back(at);
    }
    ASSERT_EQ(steps.size(), 30u);
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_NEAR(steps[i], 0.15 * i, 1e-9) << "step " << i;
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(cues[0], 2.0, 1e-9);
    EXPECT_NEAR(cues[1], 4.0, 1e-9);
    EXPECT_LT(frames.size(), walk * 60 / 3) << "frames in " << walk << " s";
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i] - frames[i - 1], 1.0 / 60 - 1e-9) << "frame " << i;

    g.w.input.release(g.now(), SDLK_UP);
    const double paused = g.now() + 0.5;
    g.w.input.tap(paused, SDLK_p);
    g.w.input.tap(paused + 10.0, SDLK_p);
    while (!g.st().is_paused) g.s.frame();
    int in_pause = 0;
    for (; g.st().is_paused; ++in_pause) g.s.frame();
    EXPECT_LE(in_pause, 12);
    EXPECT_NEAR(g.st().total_paused_time, 10.0, 1.0 / 60);
}

// Reads every present sound's gain at each round of the fade.
class GainProbe final : public Clock {
public:
    GainProbe(test::FakeClock& inner, GameSounds& sounds) : inner_(inner), sounds_(sounds) {}
    double now() const override { return inner_.now(); }
    void sleep(double seconds) override {
        std::vector<double> round;
        for (GameSoundId id : kEndOrder)
            if (sounds_.has(id)) round.push_back(*sounds_.source(id).gain());
        rounds.push_back(round);
        inner_.sleep(seconds);
    }
    std::vector<std::vector<double>> rounds;

private:
    test::FakeClock& inner_;
    GameSounds& sounds_;
};

TEST(FadeOut, StartsAtThePlayersVolumeAndGoesDownToSilence) {
    RuleGame g([](GameWorld& w) { w.store("ambient_volume", 0.2); });
    ASSERT_TRUE(g.started);
    GameSounds& sounds = g.s.sounds();
    ASSERT_EQ(std::count_if(kEndOrder.begin(), kEndOrder.end(),
                            [&](GameSoundId id) { return sounds.has(id); }),
              13);
    GainProbe probe(g.w.clock, sounds);
    const double before = g.now();
    fade_out_sounds(probe, sounds);

    ASSERT_EQ(probe.rounds.size(), 21u);
    EXPECT_NEAR(g.now() - before, 1.05, 1e-9);
    for (std::size_t i = 0; i < probe.rounds.size(); ++i) {
        ASSERT_EQ(probe.rounds[i].size(), 13u);
        for (double gain : probe.rounds[i])
            EXPECT_NEAR(gain, 0.2 * (1.0 - i / 20.0), 1e-6) << "round " << i;
    }
    for (GameSoundId id : kEndOrder) EXPECT_FALSE(sounds.is_playing(id));
}

TEST(FormatTime, SpokenForms) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "Time is over"},
        {-3.0, "Time is over"},
        {0.4, "0 seconds remaining"},
        {59.9, "59 seconds remaining"},
        {60.0, "1 minutes remaining"},
        {61.0, "1 minutes and 1 seconds remaining"},
        {299.5, "4 minutes and 59 seconds remaining"},
        {330.0, "5 minutes and 30 seconds remaining"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_time(seconds), text) << seconds;
}

}  // namespace
}  // namespace ds
