// The game's rules on plain state: no window, no sound, no clock but the
// times handed in.
#include "game/rules/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/score_limit.h"
#include "core/constants.h"

namespace ds::rules {
namespace {

const char* name_of(ItemKind kind) {
    switch (kind) {
        case ItemKind::speed_up:
            return "speed_up";
        case ItemKind::speed_down:
            return "speed_down";
        case ItemKind::clear_wolves:
            return "clear_wolves";
        case ItemKind::add_time:
            return "add_time";
        case ItemKind::remove_time:
            return "remove_time";
    }
    return "?";
}

template <typename E>
E at(E e, int x, int y) {
    e.x = x;
    e.y = y;
    return e;
}

Item item_at(int x, int y, ItemKind type) {
    Random random(1);
    Item i = at(new_item(random, 0.0), x, y);
    i.type = type;
    return i;
}

TEST(Placement, DrawsXThenYThenTheWolfsFile) {
    std::map<int, int> files;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        Random random(seed), replay(seed);
        const Wolf wolf = new_wolf(random, 4.5);
        EXPECT_EQ(wolf.x, replay.uniform_int(0, 100));
        EXPECT_EQ(wolf.y, replay.uniform_int(0, 100));
        EXPECT_EQ(wolf.sound, static_cast<int>(replay.index(5)));
        EXPECT_DOUBLE_EQ(wolf.last_played, 4.5);
        ++files[wolf.sound];
    }
    EXPECT_EQ(files.size(), 5u);
}

TEST(Placement, ItemTypeLeavesOutTheOppositeSpeedEffect) {
    struct Case {
        std::optional<ItemKind> active;
        std::optional<ItemKind> never;
        std::vector<ItemKind> others;
    };
    using K = ItemKind;
    const std::vector<Case> cases = {
        {K::speed_up, K::speed_down, {K::speed_up, K::clear_wolves, K::add_time, K::remove_time}},
        {K::speed_down, K::speed_up, {K::speed_down, K::clear_wolves, K::add_time, K::remove_time}},
        {std::nullopt,
         std::nullopt,
         {K::speed_up, K::speed_down, K::clear_wolves, K::add_time, K::remove_time}},
    };
    constexpr int kDraws = 8000;
    for (const auto& c : cases) {
        const std::string active = c.active ? name_of(*c.active) : "none";
        Random random(11);
        std::map<ItemKind, int> seen;
        for (int i = 0; i < kDraws; ++i) ++seen[new_item(random, 0.0, c.active).type];
        if (c.never) {
            EXPECT_EQ(seen.count(*c.never), 0u) << active;
        }
        EXPECT_EQ(seen.size(), c.others.size());
        const double share = 1.0 / static_cast<double>(c.others.size());
        for (ItemKind t : c.others)
            EXPECT_NEAR(seen[t] / static_cast<double>(kDraws), share, 0.025)
                << name_of(t) << " with " << active;
    }
}

// Five minutes of play, measured without the pauses, however many there are.
TEST(Clock, FiveMinutesOfPlayStandStillInEveryPause) {
    struct Pause {
        double from, to;
    };
    struct Case {
        const char* name;
        std::vector<Pause> pauses;
        double end;  ///< the clock reading at which the time runs out
    };
    const Case cases[] = {
        {"no pause", {}, 310.0},
        {"one pause", {{70.0, 100.0}}, 340.0},
        {"two pauses", {{70.0, 100.0}, {200.0, 260.0}}, 400.0},
        {"a pause at the very start", {{10.0, 25.0}}, 325.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = new_game(10.0);
        EXPECT_DOUBLE_EQ(time_left(s, 10.0), 300.0) << "a game lasts five minutes";
        double paused = 0;
        for (const Pause& p : c.pauses) {
            const double left = time_left(s, p.from);
            EXPECT_TRUE(toggle_pause(s, p.from));
            EXPECT_DOUBLE_EQ(time_left(s, (p.from + p.to) / 2), left)
                << "the time left moved in a pause";
            EXPECT_FALSE(toggle_pause(s, p.to));
            EXPECT_DOUBLE_EQ(time_left(s, p.to), left) << "the pause was not taken off the play";
            paused += p.to - p.from;
        }
        EXPECT_DOUBLE_EQ(s.total_paused_time, paused) << "a later pause forgot an earlier one";
        EXPECT_GT(time_left(s, c.end - 1e-6), 0.0);
        EXPECT_LE(time_left(s, c.end), 0.0) << "the game did not end after five minutes of play";
    }
}

TEST(Spawning, CapsHoldOverALongSeededRun) {
    GameState s = new_game(0.0);
    s.player_x = s.player_y = -1;  // off the field: nothing is stepped on
    Random random(2024);
    std::size_t camels = 0, wolves = 0, items = 0;
    for (int frame = 0; frame < 200000; ++frame) {
        spawn(s, random, frame / 60.0);
        camels = std::max(camels, s.camels.size());
        wolves = std::max(wolves, s.wolves.size());
        items = std::max(items, s.items.size());
    }
    EXPECT_EQ(camels, 12u) << "most camels on the field at once";
    EXPECT_EQ(wolves, 6u) << "most wolves on the field at once";
    EXPECT_EQ(items, 10u) << "most items on the field at once";
}

// The game site refuses a score above this bound, so it must hold all that
// five minutes of play can give: at most one camel a spawn slot.
TEST(ScoreLimit, TheSitesBoundHoldsEveryCamelAGameCanSpawn) {
    EXPECT_EQ(static_cast<double>(score_limit::kGameSeconds), constants::TOTAL_GAME_TIME);
    EXPECT_DOUBLE_EQ(kSpawnSlot * static_cast<double>(score_limit::kSpawnSlotsPerSecond), 1.0);
    GameState s = new_game(0.0);
    s.player_x = s.player_y = -1;
    Random random(77);
    std::size_t most = 0, total = 0;
    for (int slot = 0; slot < 20000; ++slot) {
        spawn(s, random, slot * kSpawnSlot);
        most = std::max(most, s.camels.size());
        total += s.camels.size();
        s.camels.clear();  // as if each was stepped on at once: the cap never binds
    }
    EXPECT_LE(most, static_cast<std::size_t>(score_limit::kCamelsPerSlot));
    EXPECT_GT(total, 0u);
}

TEST(SpawnSlots, WholeSlotsOfPlaySinceThePreviousDraws) {
    // Each step: a frame of play at `at` (expecting `slots`), or P, or a
    // prompt over the running game for `at` seconds.
    enum class Do { frame, pause, prompt };
    struct Step {
        Do what;
        double at;
        int slots = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const double slot = kSpawnSlot;
    const Case cases[] = {
        {"the first frame draws once", {{Do::frame, 12.5, 1}}},
        {"a frame after a long wait draws each slot", {{Do::frame, 10.0, 1}, {Do::frame, 10.1, 6}}},
        {"the remainder carries",
         {{Do::frame, 10.0, 1}, {Do::frame, 10.025, 1}, {Do::frame, 10.05, 2}}},
        {"under a slot draws nothing yet",
         {{Do::frame, 10.0, 1}, {Do::frame, 10.0 + slot / 2, 0}, {Do::frame, 10.0 + slot, 1}}},
        {"a pause is left out",
         {{Do::frame, 10.0, 1},
          {Do::pause, 10.0 + slot},
          {Do::pause, 40.0},
          {Do::frame, 40.0, 1},
          {Do::frame, 40.0 + slot, 1}}},
        {"a prompt is left out",
         {{Do::frame, 10.0, 1}, {Do::prompt, 5.0}, {Do::frame, 15.0 + slot, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = new_game(10.0);
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Do::frame:
                    EXPECT_EQ(take_spawn_slots(s, step.at), step.slots) << "at " << step.at;
                    break;
                case Do::pause:
                    toggle_pause(s, step.at);
                    break;
                case Do::prompt:
                    skip_spawn_time(s, step.at);
                    break;
            }
        }
    }
    // Five minutes at exactly 60 frames a second, the times summed frame by
    // frame as a loop's waits sum them: one draw a frame, as ever.
    GameState s = new_game(10.0);
    double now = 10.0;
    int off = 0;
    for (int frame = 0; frame < 18000; ++frame, now += slot)
        if (take_spawn_slots(s, now) != 1) ++off;
    EXPECT_EQ(off, 0) << "frames of 1/60 s that did not draw exactly once";
}

// A frame that waited k slots draws k times, in the order k frames would
// have: the same entities on the same cells, each made at its frame's time.
TEST(Spawning, KSlotsInOneFrameMakeTheFieldOfKFrames) {
    const auto off_field = [] {
        GameState s = new_game(0.0);
        s.player_x = s.player_y = -100;  // nothing hit, nothing in hearing
        return s;
    };
    const auto field = [](const GameState& s) {
        std::vector<std::tuple<int, int, int, int>> out;  // kind, x, y, type or file
        for (const auto& c : s.camels) out.emplace_back(0, c.x, c.y, 0);
        for (const auto& w : s.wolves) out.emplace_back(1, w.x, w.y, w.sound);
        for (const auto& i : s.items) out.emplace_back(2, i.x, i.y, static_cast<int>(i.type));
        return out;
    };
    constexpr int kSlots = 1200;  // 20 s: every kind comes, and the camels reach their cap
    for (std::uint64_t seed : {3u, 8u, 21u}) {
        SCOPED_TRACE(seed);
        GameState each = off_field(), waited = off_field();
        Random r_each(seed), r_waited(seed);
        for (int slot = 0; slot < kSlots; ++slot) {
            const double now = slot * kSpawnSlot;
            play(each, {}, r_each, now, take_spawn_slots(each, now));
        }
        std::vector<double> frames;
        for (double now = 0.0; now < (kSlots - 1) * kSpawnSlot;) {
            frames.push_back(now);
            play(waited, {}, r_waited, now, take_spawn_slots(waited, now));
            now += frames.size() % 3 == 0 ? 0.1 : 0.025 * static_cast<double>(frames.size() % 7);
        }
        const double last = (kSlots - 1) * kSpawnSlot;
        frames.push_back(last);
        play(waited, {}, r_waited, last, take_spawn_slots(waited, last));

        EXPECT_EQ(field(waited), field(each));
        EXPECT_EQ(r_waited.uniform01(), r_each.uniform01()) << "a different number of draws";
        EXPECT_GT(waited.wolves.size() + waited.items.size(), 0u);
        const auto made_in_a_frame = [&](const Entity& e) {
            return std::find(frames.begin(), frames.end(), e.last_played) != frames.end();
        };
        for (const auto& c : waited.camels) EXPECT_TRUE(made_in_a_frame(c)) << c.last_played;
        for (const auto& w : waited.wolves) EXPECT_TRUE(made_in_a_frame(w)) << w.last_played;
        for (const auto& i : waited.items) EXPECT_TRUE(made_in_a_frame(i)) << i.last_played;
    }
}

TEST(NextDue, TheEarliestThingAFrameHasToDo) {
    struct Case {
        const char* name;
        std::function<void(GameState&, Held&)> set;
        std::optional<double> due;
    };
    Random random(9);
    const auto camel = [&](int x, int y, double last) {
        Camel c = at(new_camel(random, 0.0), x, y);
        c.last_played = last;
        return c;
    };
    const Held up{false, true, false, false};
    const Case cases[] = {
        {"only the end of the time", [](GameState&, Held&) {}, 310.0},
        {"the end moves with a wolf", [](GameState& s, Held&) { s.game_duration -= 15; }, 295.0},
        {"a held key that leads somewhere",
         [&](GameState& s, Held& h) {
             h = up;
             s.last_move = 20.0;
         },
         20.15},
        {"a held key against the edge",
         [&](GameState& s, Held& h) {
             h = up;
             s.player_y = 100;
         },
         310.0},
        {"a speed effect's end",
         [](GameState& s, Held&) {
             s.current_move_interval = 0.075;
             s.speed_effect_end_time = 45.0;
         },
         45.0},
        {"a picked camel's cue",
         [&](GameState& s, Held&) { s.camels.push_back(camel(3, 4, 12.0)); }, 14.0},
        {"a picked item's cue",
         [&](GameState& s, Held&) {
             s.items.push_back(item_at(3, 4, ItemKind::add_time));
             s.items[0].last_played = 12.0;
         },
         13.0},
        {"a camel out of hearing",
         [&](GameState& s, Held&) { s.camels.push_back(camel(20, 2, 0.0)); }, 310.0},
        {"a seventh camel is not picked",
         [&](GameState& s, Held&) {
             for (int d = 1; d <= 6; ++d) s.camels.push_back(camel(d, 0, 100.0));
             s.camels.push_back(camel(7, 0, 0.0));
         },
         102.0},
        {"paused: nothing", [](GameState& s, Held&) { toggle_pause(s, 50.0); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = new_game(10.0);
        Held held;
        c.set(s, held);
        const auto due = next_due(s, held);
        ASSERT_EQ(due.has_value(), c.due.has_value());
        if (due) {
            EXPECT_NEAR(*due, *c.due, 1e-9);
        }
    }
    // At the reading it gives, the thing is due, whatever the sums round to.
    for (int i = 0; i < 2000; ++i) {
        GameState s = new_game(random.uniform01() * 1000.0);
        s.last_move = s.start_time + random.uniform01() * 100.0;
        s.game_duration = 300.0 + random.uniform01();
        const auto step = next_due(s, up);
        ASSERT_TRUE(step);
        EXPECT_TRUE(move(s, up, random, *step).has_value()) << "no step at " << *step;
        const auto end = next_due(s, {});
        ASSERT_TRUE(end);
        EXPECT_LE(time_left(s, *end), 0.0) << "time left at " << *end;
    }
}

TEST(CamelAhead, OnlyInThePlayersColumnAndAhead) {
    struct Case {
        int x, y;
        bool ahead;
    };
    const Case cases[] = {
        {50, 51, true},  {50, 100, true}, {50, 50, false}, {50, 49, false}, {50, 0, false},
        {51, 51, false}, {49, 90, false}, {51, 50, false}, {0, 100, false}, {100, 100, false},
    };
    Random random(3);
    for (const auto& c : cases) {
        GameState s = new_game(0.0);
        s.player_x = s.player_y = 50;
        s.camels.push_back(at(new_camel(random, 0.0), c.x, c.y));
        EXPECT_EQ(camel_ahead(s), c.ahead)
            << "camel at " << c.x << " " << c.y << ", player at 50 50";
    }
    GameState s = new_game(0.0);
    s.player_x = s.player_y = 50;
    s.camels = {at(new_camel(random, 0.0), 49, 60), at(new_camel(random, 0.0), 50, 70)};
    EXPECT_TRUE(camel_ahead(s)) << "the second camel stands ahead";
}

// Steps taken while Up is held, the clock read every millisecond.
std::vector<double> walk_times(GameState& s, double from, double seconds) {
    Random random(5);
    std::vector<double> steps;
    const Held up{false, true, false, false};
    for (int ms = 0; ms <= static_cast<int>(seconds * 1000); ++ms) {
        const double now = from + ms / 1000.0;
        if (move(s, up, random, now)) steps.push_back(now);
    }
    return steps;
}

TEST(Pace, EachSpeedEffectSetsTheWalkForThirtySeconds) {
    struct Case {
        const char* name;
        std::optional<ItemKind> item;
        double interval;
    };
    const Case cases[] = {
        {"normal", std::nullopt, 0.15},
        {"speed_up", ItemKind::speed_up, 0.075},
        {"speed_down", ItemKind::speed_down, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = new_game(10.0);
        if (c.item) {
            s.items.push_back(item_at(0, 0, *c.item));
            ASSERT_EQ(collide(s, 10.0).size(), 1u);
        }
        const std::vector<double> steps = walk_times(s, 10.0, 3.0);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_DOUBLE_EQ(steps.front(), 10.0);  // the first step at once
        for (std::size_t i = 1; i < steps.size(); ++i) {
            const double gap = steps[i] - steps[i - 1];
            EXPECT_GE(gap, c.interval - 1e-9) << "walking faster than the pace, step " << i;
            EXPECT_LE(gap, c.interval + 0.001 + 1e-9) << "walking slower than the pace, step " << i;
        }
        EXPECT_EQ(s.player_y, static_cast<int>(steps.size()));

        // 30 s after the item the normal pace is back.
        EXPECT_EQ(expire_speed_effect(s, 39.999), false);
        EXPECT_EQ(expire_speed_effect(s, 40.0), c.item.has_value());
        const std::vector<double> after = walk_times(s, 40.0, 1.0);
        ASSERT_GE(after.size(), 2u);
        EXPECT_NEAR(after[1] - after[0], 0.15, 0.001 + 1e-9) << "the pace after the effect";
    }
}

TEST(Collisions, TimeComesAndGoesByExactAmounts) {
    struct Case {
        const char* name;
        std::optional<ItemKind> item;  ///< none: a wolf
        Event::Kind event;
        double left;
    };
    const Case cases[] = {
        {"add_time", ItemKind::add_time, Event::Kind::item_taken, 330.0},
        {"remove_time", ItemKind::remove_time, Event::Kind::item_taken, 270.0},
        {"wolf", std::nullopt, Event::Kind::wolf_hit, 285.0},
    };
    Random random(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = new_game(10.0);
        if (c.item) {
            s.items.push_back(item_at(0, 0, *c.item));
        } else {
            s.wolves.push_back(at(new_wolf(random, 10.0), 0, 0));
        }
        const auto events = collide(s, 10.0);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.event);
        EXPECT_DOUBLE_EQ(time_left(s, 10.0), c.left) << "seconds left after the hit";
    }
    // A time-loss item that uses up the time leaves the end to the next frame.
    GameState s = new_game(10.0);
    s.game_duration = 20.0;
    s.items.push_back(item_at(0, 0, ItemKind::remove_time));
    const auto events = collide(s, 10.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::item_taken);
    EXPECT_DOUBLE_EQ(time_left(s, 10.0), -10.0);
}

TEST(Collisions, CamelsThenWolvesThenItemsAndAWolfEndStopsTheWalk) {
    Random random(6);
    GameState s = new_game(0.0);
    s.items.push_back(item_at(0, 0, ItemKind::clear_wolves));
    s.wolves = {at(new_wolf(random, 0.0), 0, 0), at(new_wolf(random, 0.0), 7, 7)};
    s.camels = {at(new_camel(random, 0.0), 0, 0), at(new_camel(random, 0.0), 0, 0)};
    auto events = collide(s, 0.0);
    using K = Event::Kind;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, K::camel_hit);
    EXPECT_EQ(events[1].kind, K::camel_hit);
    EXPECT_EQ(events[2].kind, K::wolf_hit);
    EXPECT_EQ(events[3].kind, K::item_taken);
    EXPECT_EQ(events[3].item, ItemKind::clear_wolves);
    EXPECT_EQ(s.camels_smashed, 2);
    EXPECT_TRUE(s.wolves.empty());  // the other wolf went with the item
    EXPECT_TRUE(s.items.empty());

    s.game_duration = 10.0;
    s.wolves = {at(new_wolf(random, 0.0), 0, 0), at(new_wolf(random, 0.0), 0, 0)};
    s.items.push_back(item_at(0, 0, ItemKind::add_time));
    events = collide(s, 0.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::wolf_end);
    EXPECT_EQ(s.wolves.size(), 1u);
    EXPECT_EQ(s.items.size(), 1u);  // never reached
}

}  // namespace
}  // namespace ds::rules
