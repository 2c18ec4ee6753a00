#include "game/entities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "game/sound_manager.h"
#include "shell/constants.h"

namespace ds {
namespace {

constexpr double kHerdInterval = 2.0;  // camels and wolves
constexpr double kItemInterval = 1.0;
constexpr const char* kCamelCue = "sounds/camel.ogg";
constexpr const char* kItemCue = "sounds/item.ogg";
constexpr std::array<const char*, 5> kWolfCues = {
    "sounds/wolfnoise1.ogg", "sounds/wolfnoise2.ogg", "sounds/wolfnoise3.ogg",
    "sounds/wolfnoise4.ogg", "sounds/wolfnoise5.ogg"};

// x first, then y: a seeded game replays the same field.
void place(Random& random, int& x, int& y) {
    x = random.uniform_int(0, constants::MAP_SIZE);
    y = random.uniform_int(0, constants::MAP_SIZE);
}

double distance(int x, int y, int px, int py) {
    const double dx = x - px, dy = y - py;
    return std::sqrt(dx * dx + dy * dy);
}

std::string choose_item_type(Random& random, const std::optional<std::string>& active) {
    std::vector<std::string> types = {"speed_up", "speed_down", "clear_wolves", "add_time",
                                      "remove_time"};
    if (active == "speed_up") std::erase(types, "speed_down");
    if (active == "speed_down") std::erase(types, "speed_up");
    return types[random.index(types.size())];
}

}  // namespace

void play_entity_cue(SoundManager& pool, const Clock& clock, const std::string& path,
                     double interval, int x, int y, int px, int py, double& last_played) {
    const int dx = x - px, dy = y - py;
    const double d = distance(x, y, px, py);
    if (d > kCueRange) return;
    const double gain = std::max(0.0, 1.0 - d / kCueRange);
    const std::array<double, 3> position = {dx / kCueRange, dy / kCueRange, 0.0};
    // The player faces +y, so the dot product with the facing is dy.
    const double pitch = dy < 0 ? kPitchBehind : 1.0;
    const double now = clock.now();
    if (now - last_played >= interval) {
        (void)pool.play_spatial(path, position, gain, pitch, false);
        last_played = now;  // moves even when the pool had no room
    }
}

Camel::Camel(Random& random, const Clock& clock, SoundManager& pool)
    : clock_(&clock), pool_(&pool) {
    place(random, x, y);
    last_played = clock.now();
}

double Camel::get_distance(int px, int py) const { return distance(x, y, px, py); }

void Camel::play_sound(int px, int py) {
    play_entity_cue(*pool_, *clock_, kCamelCue, kHerdInterval, x, y, px, py, last_played);
}

Wolf::Wolf(Random& random, const Clock& clock, SoundManager& pool)
    : clock_(&clock), pool_(&pool) {
    place(random, x, y);
    last_played = clock.now();
    sound_path = kWolfCues[random.index(kWolfCues.size())];
}

double Wolf::get_distance(int px, int py) const { return distance(x, y, px, py); }

void Wolf::play_sound(int px, int py) {
    play_entity_cue(*pool_, *clock_, sound_path, kHerdInterval, x, y, px, py, last_played);
}

Item::Item(Random& random, const Clock& clock, SoundManager& pool,
           const std::optional<std::string>& active_speed_effect)
    : clock_(&clock), pool_(&pool) {
    place(random, x, y);
    last_played = clock.now();
    type = choose_item_type(random, active_speed_effect);
}

double Item::get_distance(int px, int py) const { return distance(x, y, px, py); }

void Item::play_sound(int px, int py) {
    play_entity_cue(*pool_, *clock_, kItemCue, kItemInterval, x, y, px, py, last_played);
}

}  // namespace ds
