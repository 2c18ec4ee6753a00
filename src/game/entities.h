#pragma once
// Camels, wolves and items on the field, and their positional cues.
#include <optional>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/random.h"

namespace ds {

class SoundManager;

/// Cue values shared by the three kinds.
inline constexpr double kCueRange = 20.0;
inline constexpr double kPitchBehind = 0.94387;

/// Plays a cue from an entity at (x, y) heard by a player at (px, py) when
/// `interval` has passed since `last_played`; moves `last_played` when due.
void play_entity_cue(SoundManager& pool, const Clock& clock, const std::string& path,
                     double interval, int x, int y, int px, int py, double& last_played);

class Camel {
public:
    Camel(Random& random, const Clock& clock, SoundManager& pool);
    std::pair<int, int> get_position() const { return {x, y}; }
    double get_distance(int px, int py) const;
    void play_sound(int px, int py);
    void cleanup() {}

    int x = 0, y = 0;
    double last_played = 0.0;

private:
    const Clock* clock_;
    SoundManager* pool_;
};

class Wolf {
public:
    Wolf(Random& random, const Clock& clock, SoundManager& pool);
    std::pair<int, int> get_position() const { return {x, y}; }
    double get_distance(int px, int py) const;
    void play_sound(int px, int py);
    void cleanup() {}

    int x = 0, y = 0;
    double last_played = 0.0;
    std::string sound_path;

private:
    const Clock* clock_;
    SoundManager* pool_;
};

class Item {
public:
    /// `active_speed_effect`: "speed_up", "speed_down" or none.
    Item(Random& random, const Clock& clock, SoundManager& pool,
         const std::optional<std::string>& active_speed_effect = std::nullopt);
    std::pair<int, int> get_position() const { return {x, y}; }
    double get_distance(int px, int py) const;
    void play_sound(int px, int py);
    void cleanup() {}

    int x = 0, y = 0;
    double last_played = 0.0;
    std::string type;

private:
    const Clock* clock_;
    SoundManager* pool_;
};

}  // namespace ds
