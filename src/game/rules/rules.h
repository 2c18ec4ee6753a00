#pragma once
// The rules of one game as plain code over plain state: each takes the
// state, the time and what the player holds, and returns what happened. The
// game's thin layer above turns that into speech and sound.
#include <optional>
#include <vector>

#include "core/random.h"
#include "game/rules/entities.h"

namespace ds::rules {

/// Fixed values of the rules, besides the shared constants.
inline constexpr double kCamelChance = 0.02;   ///< per spawn slot
inline constexpr double kWolfChance = 0.0025;  ///< per spawn slot
/// The spawn chances are chances per frame of a loop at 60 frames a second;
/// a loop that waits longer draws them once per slot of this length.
inline constexpr double kSpawnSlot = 1.0 / 60.0;
inline constexpr double kWolfPenalty = 15.0;  ///< seconds
inline constexpr double kTimeItemSeconds = 30.0;
inline constexpr int kStepSounds = 5;

/// The state of one game.
struct GameState {
    int player_x = 0;
    int player_y = 0;
    int camels_smashed = 0;
    double start_time = 0.0;
    double game_duration = 0.0;  ///< seconds granted; no bound either way
    bool is_paused = false;
    double pause_start_time = 0.0;
    double total_paused_time = 0.0;  ///< seconds spent in finished pauses
    double last_move = 0.0;
    double base_move_interval = 0.0;
    double current_move_interval = 0.0;
    double speed_effect_end_time = 0.0;
    /// Play seconds (pauses left out) up to which the spawn chances were
    /// drawn; none before the first frame.
    std::optional<double> spawns_drawn_to;
    std::vector<Camel> camels;  ///< each list in order of appearance
    std::vector<Wolf> wolves;
    std::vector<Item> items;
};

/// A game that starts at clock reading `start_time`: the player in the
/// corner, five minutes, the normal pace, an empty field.
GameState new_game(double start_time);

/// Seconds of play left at `now`; it stands still during a pause.
double time_left(const GameState& s, double now);

/// The speed effect running at `now`, if any.
std::optional<ItemKind> active_speed_effect(const GameState& s, double now);

/// Outside a pause, once the speed effect has run out, sets the pace back to
/// normal; true when it did.
bool expire_speed_effect(GameState& s, double now);

/// P: pauses, or ends the pause and adds it to the paused time. True when
/// the game is paused afterwards.
bool toggle_pause(GameState& s, double now);

/// The four walking keys held this frame.
struct Held {
    bool down = false, up = false, left = false, right = false;
};

/// What happened during a frame of play, in order.
struct Event {
    enum class Kind {
        step,        ///< the player moved one cell; `step_sound` is which of the five to play
        camel_hit,   ///< a camel was stepped on and counted
        wolf_hit,    ///< a wolf was stepped on and cost time, some of it still left
        wolf_end,    ///< a wolf was stepped on and used up the time: the game ends
        item_taken,  ///< an item was picked up and its effect applied
    };
    Kind kind;
    int step_sound = 0;
    ItemKind item = ItemKind::speed_up;
};

/// Steps 6 to 11 of a frame, outside a pause: move, spawn, collide, then
/// whether a camel stands ahead and which cues are due.
struct Play {
    std::vector<Event> events;
    bool camel_ahead = false;
    std::vector<Cue> cues;
};

/// Takes one step when the pace allows and a held key leads somewhere: the
/// first of down, up, left, right whose key is held and whose step stays on
/// the field. Draws the step sound.
std::optional<Event> move(GameState& s, const Held& held, Random& random, double now);
/// Adds an item, a camel and a wolf by chance, each below its cap: the
/// draws of one spawn slot.
void spawn(GameState& s, Random& random, double now);
/// The spawn slots a frame of play at `now` draws: one in the first frame,
/// then one for each whole slot of play since the previous frame's draws;
/// the remainder carries over to the next frame.
int take_spawn_slots(GameState& s, double now);
/// Play time in which no frame ran and nothing is to spawn (a prompt open
/// over the running game): the next draws count from that much later.
void skip_spawn_time(GameState& s, double seconds);
/// Every entity on the player's cell is hit: camels, then wolves, then
/// items. A wolf that uses up the time ends the walk with a wolf_end.
std::vector<Event> collide(GameState& s, double now);
/// A camel straight ahead in the player's column, however far.
bool camel_ahead(const GameState& s);
/// Works out every entity's distance, then the due cues of the nearest
/// MAX_SOUNDS within range (camels before wolves before items at equal
/// distance); moves their cue times.
std::vector<Cue> due_cues(GameState& s, double now);
/// All of the above, in order, with `spawn_slots` spawn draws; after a
/// wolf_end nothing more is done.
Play play(GameState& s, const Held& held, Random& random, double now, int spawn_slots = 1);

/// The earliest clock reading at which a frame has something to do though
/// no key came: the next step while a held key leads somewhere, the next cue
/// among the entities the cues pick now, the end of the speed effect, the end
/// of the time. None while paused, when only keys change anything.
std::optional<double> next_due(GameState& s, const Held& held);

}  // namespace ds::rules
