#pragma once
// Scripted keys against the fake clock. Events due at the fake time go
// through SDL's real event queue when the window layer is up; held keys
// follow the script (a key is held from its press until its release).
#include <deque>
#include <map>
#include <vector>

#include <SDL.h>

#include "window/input.h"
#include "support/fakes.h"

namespace ds::test {

class ScriptedInput final : public Input {
public:
    explicit ScriptedInput(FakeClock& clock) : clock_(clock) {}

    /// Key down at fake time `at` (seconds). `repeat` marks a window-system repeat.
    void press(double at, SDL_Keycode key, bool repeat = false);
    /// Key up at fake time `at`.
    void release(double at, SDL_Keycode key);
    /// Press at `at`, release `hold` seconds later.
    void tap(double at, SDL_Keycode key, double hold = 0.02);
    /// The window's close request at `at`.
    void close_window(double at);
    /// Any other event at `at`.
    void push(double at, const SDL_Event& event);

    /// Time of the last scripted event (0 when none).
    double last_event_time() const;
    /// Once the fake time runs this far past the last event, the script
    /// fails the test and sends a close request so no loop runs forever.
    void set_grace(double seconds) { grace_ = seconds; }
    /// Events not yet delivered.
    std::size_t pending() const { return script_.size(); }
    /// Each wait asked for: the fake time it began and its time-out in ms
    /// (negative: without limit).
    const std::vector<std::pair<double, int>>& waits() const { return waits_; }

    bool poll(SDL_Event& event) override;
    bool wait(SDL_Event& event, int timeout_ms) override;
    bool key_held(SDL_Scancode key) const override;
    void put_back(const SDL_Event& event) override { local_.push_front(event); }

    /// Scancode of a keycode without needing SDL's keymap.
    static SDL_Scancode scancode_of(SDL_Keycode key);

private:
    struct Timed {
        double at;
        SDL_Event event;
    };
    void insert(Timed t);
    void feed_due();
    bool take(SDL_Event& event);

    FakeClock& clock_;
    std::vector<Timed> script_;    // sorted by time, stable
    std::deque<SDL_Event> local_;  // used when SDL's queue is not up
    std::vector<std::pair<double, std::pair<SDL_Scancode, bool>>> key_changes_;
    std::vector<std::pair<double, int>> waits_;
    double grace_ = 1000.0;
    double last_scripted_ = 0.0;
    bool gave_up_ = false;
};

}  // namespace ds::test
