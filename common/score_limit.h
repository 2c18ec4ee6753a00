#pragma once
// The highest score one game can give, from the game's rules: a game lasts
// TOTAL_GAME_TIME seconds of play, camels come onto the field in spawn
// slots of 1/60 s, at most one per slot, and each counts once when stepped
// on. The game's rules tests hold the rules to these figures, and the site
// refuses scores above the bound. Plain numbers, so that the site, which
// links nothing of the game's, can read it too.
#include <cstdint>

namespace ds::score_limit {

inline constexpr std::int64_t kGameSeconds = 300;
inline constexpr std::int64_t kSpawnSlotsPerSecond = 60;
inline constexpr std::int64_t kCamelsPerSlot = 1;
inline constexpr std::int64_t kMaxScore = kGameSeconds * kSpawnSlotsPerSecond * kCamelsPerSlot;

}  // namespace ds::score_limit
