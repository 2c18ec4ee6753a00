#include "game/rules/rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/constants.h"

namespace ds::rules {
namespace {

// Takes every entity on the player's cell out of `list`, in order, and hands
// it to `hit`; a hit that returns false stops the walk.
template <typename List, typename Hit>
bool take_hits(List& list, int px, int py, Hit hit) {
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].x != px || list[i].y != py) {
            ++i;
            continue;
        }
        auto entity = list[i];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (!hit(entity)) return false;
    }
    return true;
}

void apply_item(GameState& s, ItemKind kind, double now) {
    switch (kind) {
        case ItemKind::speed_up:
            s.current_move_interval = s.base_move_interval / 2;
            s.speed_effect_end_time = now + constants::ITEM_DURATION;
            break;
        case ItemKind::speed_down:
            s.current_move_interval = s.base_move_interval * 2;
            s.speed_effect_end_time = now + constants::ITEM_DURATION;
            break;
        case ItemKind::clear_wolves:
            s.wolves.clear();
            break;
        case ItemKind::add_time:
            s.game_duration += kTimeItemSeconds;
            break;
        case ItemKind::remove_time:
            s.game_duration -= kTimeItemSeconds;
            break;
    }
}

// The step of the first of down, up, left, right whose key is held and
// whose step stays on the field.
std::optional<std::pair<int, int>> open_step(const GameState& s, const Held& held) {
    struct Row {
        bool held, allowed;
        int dx, dy;
    };
    const int top = constants::MAP_SIZE;
    // Order is the priority: down, up, left, right.
    const Row rows[] = {
        {held.down, s.player_y > 0, 0, -1},
        {held.up, s.player_y < top, 0, 1},
        {held.left, s.player_x > 0, -1, 0},
        {held.right, s.player_x < top, 1, 0},
    };
    for (const Row& row : rows)
        if (row.held && row.allowed) return std::pair{row.dx, row.dy};
    return std::nullopt;
}

struct Candidate {
    Entity* entity;
    EntityKind kind;
    int sound;
};

// The entities whose cues a frame considers: the nearest MAX_SOUNDS within
// range, each with its distance worked out.
std::vector<Candidate> picked(GameState& s) {
    std::vector<Candidate> candidates;
    candidates.reserve(s.camels.size() + s.wolves.size() + s.items.size());
    const auto gather = [&](auto& list, EntityKind kind) {
        for (auto& e : list) {
            e.distance = e.get_distance(s.player_x, s.player_y);
            if (e.distance > kCueRange) continue;
            int sound = 0;
            if constexpr (requires { e.sound; }) sound = e.sound;
            candidates.push_back({&e, kind, sound});
        }
    };
    gather(s.camels, EntityKind::camel);
    gather(s.wolves, EntityKind::wolf);
    gather(s.items, EntityKind::item);
    // Stable: at equal distance camels, then wolves, then items, each in order of appearance.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         return a.entity->distance < b.entity->distance;
                     });
    candidates.resize(std::min(candidates.size(), static_cast<std::size_t>(constants::MAX_SOUNDS)));
    return candidates;
}

// The first clock reading from `t` on at which `reached` holds: the rules
// compare differences, and a sum may round to a reading an ulp short of one.
template <typename Reached>
double first_reading(double t, Reached reached) {
    for (int ulp = 0; ulp < 8 && !reached(t); ++ulp)
        t = std::nextafter(t, std::numeric_limits<double>::infinity());
    return t;
}

// A frame that comes a rounding error before the end of a slot still draws it.
constexpr double kSlotTolerance = 1e-6;

}  // namespace

GameState new_game(double start_time) {
    GameState s;
    s.player_x = constants::INITIAL_PLAYER_X;
    s.player_y = constants::INITIAL_PLAYER_Y;
    s.camels_smashed = constants::INITIAL_CAMELS_SMASHED;
    s.start_time = start_time;
    s.last_move = constants::INITIAL_LAST_MOVE;
    s.game_duration = constants::TOTAL_GAME_TIME;
    s.base_move_interval = s.current_move_interval = constants::MOVE_INTERVAL;
    return s;
}

double time_left(const GameState& s, double now) {
    const double until = s.is_paused ? s.pause_start_time : now;
    return s.game_duration - (until - s.start_time - s.total_paused_time);
}

std::optional<ItemKind> active_speed_effect(const GameState& s, double now) {
    if (now >= s.speed_effect_end_time) return std::nullopt;
    if (s.current_move_interval < s.base_move_interval) return ItemKind::speed_up;
    if (s.current_move_interval > s.base_move_interval) return ItemKind::speed_down;
    return std::nullopt;
}

bool expire_speed_effect(GameState& s, double now) {
    if (s.is_paused || now < s.speed_effect_end_time ||
        s.current_move_interval == s.base_move_interval)
        return false;
    s.current_move_interval = s.base_move_interval;
    return true;
}

bool toggle_pause(GameState& s, double now) {
    if (!s.is_paused) {
        s.is_paused = true;
        s.pause_start_time = now;
    } else {
        s.is_paused = false;
        s.total_paused_time += now - s.pause_start_time;
    }
    return s.is_paused;
}

std::optional<Event> move(GameState& s, const Held& held, Random& random, double now) {
    if (now - s.last_move < s.current_move_interval) return std::nullopt;
    const auto step = open_step(s, held);
    if (!step) return std::nullopt;
    s.player_x += step->first;
    s.player_y += step->second;
    s.last_move = now;
    return Event{Event::Kind::step, static_cast<int>(random.index(kStepSounds))};
}

void spawn(GameState& s, Random& random, double now) {
    const auto effect = active_speed_effect(s, now);
    if (random.uniform01() < constants::ITEM_SPAWN_RATE &&
        s.items.size() < static_cast<std::size_t>(constants::MAX_ITEMS))
        s.items.push_back(new_item(random, now, effect));
    if (random.uniform01() < kCamelChance &&
        s.camels.size() < static_cast<std::size_t>(constants::MAX_CAMELS))
        s.camels.push_back(new_camel(random, now));
    if (random.uniform01() < kWolfChance &&
        s.wolves.size() < static_cast<std::size_t>(constants::MAX_WOLVES))
        s.wolves.push_back(new_wolf(random, now));
}

int take_spawn_slots(GameState& s, double now) {
    const double played = now - s.start_time - s.total_paused_time;
    if (!s.spawns_drawn_to) {
        s.spawns_drawn_to = played;
        return 1;
    }
    const double slots = std::floor((played - *s.spawns_drawn_to) / kSpawnSlot + kSlotTolerance);
    if (slots < 1) return 0;
    *s.spawns_drawn_to += slots * kSpawnSlot;
    return static_cast<int>(slots);
}

void skip_spawn_time(GameState& s, double seconds) {
    if (s.spawns_drawn_to) *s.spawns_drawn_to += seconds;
}

std::vector<Event> collide(GameState& s, double now) {
    std::vector<Event> events;
    take_hits(s.camels, s.player_x, s.player_y, [&](const Camel&) {
        ++s.camels_smashed;
        events.push_back({Event::Kind::camel_hit});
        return true;
    });
    const bool wolves_done = take_hits(s.wolves, s.player_x, s.player_y, [&](const Wolf&) {
        s.game_duration -= kWolfPenalty;
        const bool over = time_left(s, now) <= 0;
        events.push_back({over ? Event::Kind::wolf_end : Event::Kind::wolf_hit});
        return !over;
    });
    if (!wolves_done) return events;
    take_hits(s.items, s.player_x, s.player_y, [&](const Item& item) {
        apply_item(s, item.type, now);
        events.push_back({Event::Kind::item_taken, 0, item.type});
        return true;
    });
    return events;
}

bool camel_ahead(const GameState& s) {
    return std::any_of(s.camels.begin(), s.camels.end(),
                       [&](const Camel& c) { return c.x == s.player_x && c.y > s.player_y; });
}

std::vector<Cue> due_cues(GameState& s, double now) {
    std::vector<Cue> cues;
    for (const Candidate& c : picked(s)) {
        if (auto cue = due_cue(*c.entity, c.kind, c.sound, s.player_x, s.player_y, now))
            cues.push_back(*cue);
    }
    return cues;
}

Play play(GameState& s, const Held& held, Random& random, double now, int spawn_slots) {
    Play out;
    if (auto step = move(s, held, random, now)) out.events.push_back(*step);
    for (int slot = 0; slot < spawn_slots; ++slot) spawn(s, random, now);
    auto hits = collide(s, now);
    out.events.insert(out.events.end(), hits.begin(), hits.end());
    if (!out.events.empty() && out.events.back().kind == Event::Kind::wolf_end) return out;
    out.camel_ahead = camel_ahead(s);
    out.cues = due_cues(s, now);
    return out;
}

std::optional<double> next_due(GameState& s, const Held& held) {
    if (s.is_paused) return std::nullopt;
    std::optional<double> due;
    const auto at = [&](double t) { due = due ? std::min(*due, t) : t; };
    if (open_step(s, held)) {
        at(first_reading(s.last_move + s.current_move_interval,
                         [&](double t) { return t - s.last_move >= s.current_move_interval; }));
    }
    for (const Candidate& c : picked(s)) {
        const double interval = repeat_interval(c.kind);
        const double last = c.entity->last_played;
        at(first_reading(last + interval, [&](double t) { return t - last >= interval; }));
    }
    if (s.current_move_interval != s.base_move_interval) at(s.speed_effect_end_time);
    at(first_reading(s.start_time + s.total_paused_time + s.game_duration,
                     [&](double t) { return time_left(s, t) <= 0; }));
    return due;
}

}  // namespace ds::rules
