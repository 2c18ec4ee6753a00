#pragma once
// The game's sizes, caps and times, and the names of its ranking files.

namespace ds::constants {

inline constexpr int MAP_SIZE = 100;
inline constexpr double TOTAL_GAME_TIME = 300.0;
inline constexpr double MOVE_INTERVAL = 0.15;
inline constexpr int MAX_SOUNDS = 6;
inline constexpr double ITEM_SPAWN_RATE = 0.0008;
inline constexpr double ITEM_DURATION = 30.0;
inline constexpr int MAX_CAMELS = 12;
inline constexpr int MAX_WOLVES = 6;
inline constexpr int MAX_ITEMS = 10;
inline constexpr int INITIAL_PLAYER_X = 0;
inline constexpr int INITIAL_PLAYER_Y = 0;
inline constexpr int INITIAL_CAMELS_SMASHED = 0;
inline constexpr double INITIAL_LAST_MOVE = 0.0;
inline constexpr const char* RANKING_CACHE_FILE = "ranking_cache.json";
inline constexpr const char* RANKING_LOCAL_FILE = "ranking_local.json";

}  // namespace ds::constants
