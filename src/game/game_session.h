#pragma once
// One game on the field: its state, its start, one frame of its loop and its
// ends. game() is a thin loop over this; tests drive it frame by frame.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/al_handles.h"
#include "game/entities.h"
#include "game/game.h"
#include "core/result.h"
#include "shell/runtime.h"
#include "shell/savedata.h"
#include "shell/translator.h"
#include "window/window.h"

namespace ds {

/// One of the game's own sounds: its buffer and the source that plays it.
struct GameSound {
    audio::Buffer buffer;
    audio::Source source;
};

/// The four ways a game ends.
enum class GameEnd { time_over, wolf, escape, window_close };

/// Sets the clamped volume as the gain of every present sound; failures are skipped.
void apply_openal_volume(const std::vector<GameSound*>& sounds, const Json& volume);

/// The spoken form of the seconds left ("2 minutes and 5 seconds remaining").
std::string format_time(double seconds);

/// Fades every present sound from its present gain to silence in 21 rounds of
/// duration/20, then stops them all.
void fade_out_sounds(Clock& clock, const std::vector<GameSound*>& sounds, double duration = 1.0);

/// Stops and releases each distinct present sound once, then empties the
/// spatial pool without closing the device.
void cleanup_game_audio(const std::vector<GameSound*>& sounds);

/// Calls cleanup() on every entity of the list, in order.
template <typename List>
void cleanup_entities(List& entities) {
    for (auto& e : entities) e.cleanup();
}

class GameSession {
public:
    GameSession(Runtime& rt, Screen& screen);
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    /// Opens the settings and translator, loads the sounds, places the
    /// listener and says the start message. A failed load is returned after
    /// releasing what was loaded.
    Status start();
    /// One frame of the loop; the end it brought, if any.
    std::optional<GameEnd> frame();
    /// Runs the given end to completion.
    GameOutcome finish(GameEnd end, const GameHooks& hooks);

    /// Seconds of play left at clock reading `now`.
    double time_left(double now) const;
    /// A volume key: rounds, clamps, stores, applies and announces.
    void save_ambient_volume(double new_volume);
    /// The speed effect running at `now`: "speed_up", "speed_down" or none.
    std::optional<std::string> active_speed_effect(double now) const;

    /// The game's sounds in loading order (the beep last, when present).
    std::vector<GameSound*> game_sounds() const;
    /// The sounds in the order the ends fade and release them.
    std::vector<GameSound*> end_list() const;

    int player_x = 0;
    int player_y = 0;
    int camels_smashed = 0;
    double start_time = 0.0;
    double game_duration = 0.0;
    bool is_paused = false;
    double pause_start_time = 0.0;
    double total_paused_time = 0.0;
    double last_move = 0.0;
    double base_move_interval = 0.0;
    double current_move_interval = 0.0;
    double speed_effect_end_time = 0.0;
    std::vector<Camel> camels;
    std::vector<Wolf> wolves;
    std::vector<Item> items;
    double ambient_volume = 0.6;
    bool classic_walk = true;

    std::vector<std::unique_ptr<GameSound>> move_sounds;
    std::unique_ptr<GameSound> camel_crash;
    std::unique_ptr<GameSound> wolf_crash;
    std::unique_ptr<GameSound> amb_sound;
    std::unique_ptr<GameSound> pause_sound;
    std::unique_ptr<GameSound> item_get_sound;
    std::unique_ptr<GameSound> end_item_sound;
    std::unique_ptr<GameSound> welcome_sound;
    std::unique_ptr<GameSound> camel_ahead_sound;

    SaveData& save() { return *save_; }

private:
    void speak(const std::string& text);
    Result<std::unique_ptr<GameSound>> load_game_sound(const std::string& path, bool looping);
    void load_camel_beep();
    /// Handles one key press; the end it brought, if any.
    std::optional<GameEnd> handle_key(const SDL_Event& event, double now, double left);
    void toggle_pause(double now);
    void move(double now);
    void spawn(double now);
    std::optional<GameEnd> collide(double now);
    void apply_item(const std::string& type, double now);
    void update_camel_beep();
    void play_cues();
    void wait_frame();

    Runtime& rt_;
    Screen& screen_;
    std::unique_ptr<SaveData> save_;
    std::unique_ptr<Translator> translator_;
    double last_tick_ = 0.0;
    double wake_lateness_ = 0.0;  ///< how late the clock's sleep wakes, estimated
};

}  // namespace ds
