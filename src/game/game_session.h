#pragma once
// One game on the field: the thin layer over the rules that reads the keys,
// plays and says what the rules report, and runs the ends. game() is a loop
// over this; tests drive it frame by frame.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "game/game.h"
#include "game/game_sounds.h"
#include "game/rules/rules.h"
#include "settings/savedata.h"
#include "shell/runtime.h"
#include "shell/translator.h"
#include "ui/common_keys.h"
#include "window/window.h"

namespace ds {

/// The four ways a game ends.
enum class GameEnd { time_over, wolf, escape, window_close };

/// The spoken form of the seconds left ("2 minutes and 5 seconds remaining").
std::string format_time(double seconds);

class GameSession {
public:
    GameSession(Runtime& rt, Window& window, GameAudio& audio);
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
    double time_left(double now) const { return rules::time_left(state_, now); }
    /// A volume key: rounds, clamps, stores, applies and announces.
    void save_ambient_volume(double new_volume);

    rules::GameState& state() { return state_; }
    GameSounds& sounds() { return sounds_; }
    double ambient_volume() const { return ambient_volume_; }

private:
    void speak(const std::string& text);
    /// Back in front of the player: the volume stored now, on every game
    /// sound and as the pool's master gain.
    void take_focus();
    /// ambient_volume as stored now.
    void reload_volume();
    /// A volume key: `step` from the volume stored now.
    void step_ambient_volume(double step);
    /// Applies and says ambient_volume.
    void announce_ambient_volume();
    /// Handles one key press; the end it brought, if any.
    std::optional<GameEnd> handle_key(const SDL_Event& event, double now, double left);
    void toggle_pause(double now);
    rules::Held held_keys() const;
    /// Plays and says what a frame of play brought; the wolf end, if it came.
    std::optional<GameEnd> present(const rules::Play& play);
    /// Ends the frame: blocks on the event queue until `due` (or the cap),
    /// and never ends it sooner than the frame limit.
    void wait_frame(std::optional<double> due);

    Runtime& rt_;
    Window& window_;
    GameAudio& audio_;
    GameSounds sounds_;
    rules::GameState state_;
    double ambient_volume_ = 0.6;
    bool classic_walk_ = true;
    std::unique_ptr<SaveData> save_;
    std::unique_ptr<Translator> translator_;
    CommonKeys common_keys_;
    double last_tick_ = 0.0;          ///< when the previous frame's wait ended
    std::optional<SDL_Event> woken_;  ///< the event that ended the wait, handled first
    double prompt_seconds_ = 0.0;     ///< spent this frame in a prompt over the running game
};

}  // namespace ds
