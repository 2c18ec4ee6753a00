#include "game/rules/entities.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"

namespace ds::rules {
namespace {

// x first, then y: a seeded game replays the same field.
void place(Random& random, Entity& e, double now) {
    e.x = random.uniform_int(0, constants::MAP_SIZE);
    e.y = random.uniform_int(0, constants::MAP_SIZE);
    e.last_played = now;
}

}  // namespace

double Entity::get_distance(int px, int py) const {
    const double dx = x - px, dy = y - py;
    return std::sqrt(dx * dx + dy * dy);
}

Camel new_camel(Random& random, double now) {
    Camel c;
    place(random, c, now);
    return c;
}

Wolf new_wolf(Random& random, double now) {
    Wolf w;
    place(random, w, now);
    w.sound = static_cast<int>(random.index(kWolfSounds));
    return w;
}

Item new_item(Random& random, double now, std::optional<ItemKind> active_speed_effect) {
    Item item;
    place(random, item, now);
    std::vector<ItemKind> kinds(kItemKinds.begin(), kItemKinds.end());
    if (active_speed_effect == ItemKind::speed_up) std::erase(kinds, ItemKind::speed_down);
    if (active_speed_effect == ItemKind::speed_down) std::erase(kinds, ItemKind::speed_up);
    item.type = kinds[random.index(kinds.size())];
    return item;
}

double repeat_interval(EntityKind kind) { return kind == EntityKind::item ? 1.0 : 2.0; }

std::optional<Cue> due_cue(Entity& entity, EntityKind kind, int sound, int px, int py, double now) {
    const double d = entity.distance;
    if (d > kCueRange) return std::nullopt;
    if (now - entity.last_played < repeat_interval(kind)) return std::nullopt;
    entity.last_played = now;
    const int dx = entity.x - px, dy = entity.y - py;
    Cue cue{kind, sound};
    cue.gain = std::max(0.0, 1.0 - d / kCueRange);
    // Divided by the range, every cue lies within 1 of the listener, inside
    // OpenAL's reference distance: under its default model (inverse distance,
    // clamped) OpenAL then adds no attenuation of its own, and the gain
    // above is the only loudness rule.
    cue.position = {dx / kCueRange, dy / kCueRange, 0.0};
    // The player faces +y, so the dot product with the facing is dy.
    cue.pitch = dy < 0 ? kPitchBehind : 1.0;
    return cue;
}

}  // namespace ds::rules
