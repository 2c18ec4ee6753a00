#pragma once
// Camels, wolves and items on the field, and the positional cue each one
// gives: one shape for all three, plain values without sound.
#include <array>
#include <optional>
#include <utility>

#include "core/random.h"

namespace ds::rules {

/// What an item does when it is picked up.
enum class ItemKind { speed_up, speed_down, clear_wolves, add_time, remove_time };

/// The five kinds, in the order the type of a new item is drawn from.
inline constexpr std::array<ItemKind, 5> kItemKinds = {ItemKind::speed_up, ItemKind::speed_down,
                                                       ItemKind::clear_wolves, ItemKind::add_time,
                                                       ItemKind::remove_time};

enum class EntityKind { camel, wolf, item };

/// Cue values shared by the three kinds.
inline constexpr double kCueRange = 20.0;
/// One equal-tempered semitone below 1.0: a cue behind the player.
inline constexpr double kPitchBehind = 0.94387;
/// Wolf cue files to choose from (sounds/wolfnoise1.ogg to 5).
inline constexpr int kWolfSounds = 5;

/// The one shape of every entity.
struct Entity {
    int x = 0, y = 0;          ///< its cell, fixed for its life
    double last_played = 0.0;  ///< when its cue last played; its creation at first
    double distance = 0.0;     ///< to the player, worked out once per frame

    std::pair<int, int> get_position() const { return {x, y}; }
    /// Straight-line distance to the player at (px, py).
    double get_distance(int px, int py) const;
};

struct Camel : Entity {};

struct Wolf : Entity {
    int sound = 0;  ///< which cue file, 0 to kWolfSounds - 1, chosen at creation
};

struct Item : Entity {
    ItemKind type = ItemKind::speed_up;
};

/// A new entity on a random cell (x drawn first, then y), created at `now`.
Camel new_camel(Random& random, double now);
/// ... and then its cue file.
Wolf new_wolf(Random& random, double now);
/// ... and then its type, never the speed effect opposite to the one active.
Item new_item(Random& random, double now,
              std::optional<ItemKind> active_speed_effect = std::nullopt);

/// A cue to play through the spatial pool.
struct Cue {
    EntityKind kind;
    int sound = 0;  ///< the wolf's cue file; 0 for the others
    double gain = 1.0;
    double pitch = 1.0;
    /// The direction from the player, scaled so the cue range maps onto 1.
    std::array<double, 3> position{};
};

/// Seconds between two cues of the kind.
double repeat_interval(EntityKind kind);

/// The cue of an entity, from its `distance` worked out this frame, for a
/// player at (px, py): none beyond the cue range; otherwise, when its repeat
/// interval has passed at `now`, the cue, and `last_played` moves to `now`
/// (whether or not the pool will have room for it).
std::optional<Cue> due_cue(Entity& entity, EntityKind kind, int sound, int px, int py, double now);

}  // namespace ds::rules
