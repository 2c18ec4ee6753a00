#pragma once
// The one input source of every loop: window events and held keys.
// The program reads SDL; tests script events against a fake clock.
#include <SDL.h>

#include <deque>

namespace ds {

class Input {
public:
    virtual ~Input() = default;
    /// Takes the next pending event, if any (SDL_PollEvent).
    virtual bool poll(SDL_Event& event) = 0;
    /// Waits up to `timeout_ms` for an event (negative: without limit).
    /// Returns false on time-out, or when woken with nothing to hand over;
    /// without a limit, only when no event can come any more (the window
    /// closed), so a loop that waits so learns it here.
    virtual bool wait(SDL_Event& event, int timeout_ms) = 0;
    /// Whether the key is held down now (SDL_GetKeyboardState).
    virtual bool key_held(SDL_Scancode key) const = 0;
    /// Hands back an event that a wait took but its loop left without
    /// handling: the next poll or wait gives it first, so the next screen
    /// that reads keys gets it as if it had stayed in the queue.
    virtual void put_back(const SDL_Event& event) = 0;
};

/// The program was asked to stop from outside (SIGTERM, SIGINT): thrown by
/// the input seam wherever a loop reads it, and caught by the entry point,
/// which ends the program as it ends after the player leaves. Not a
/// std::exception, so nothing that handles errors takes it for one.
struct StopRequested {};

/// Sends the stop signals to the input seam: from now on they wake a
/// waiting SdlInput, whose next poll or wait throws StopRequested. Call
/// first thing in main, before the window layer starts.
void route_stop_signals_to_input();

/// SDL's own event queue, which the open Window feeds, and the keyboard
/// state; gives nothing while no Window is open. Throws StopRequested once
/// a stop signal came (see route_stop_signals_to_input).
class SdlInput final : public Input {
public:
    bool poll(SDL_Event& event) override;
    bool wait(SDL_Event& event, int timeout_ms) override;
    bool key_held(SDL_Scancode key) const override;
    void put_back(const SDL_Event& event) override;

private:
    std::deque<SDL_Event> returned_;
};

/// True for the window's close request (SDL_QUIT or a window close event).
bool is_close_request(const SDL_Event& event);
/// True for a key press that the window system did not repeat by itself.
bool is_key_press(const SDL_Event& event, SDL_Keycode key);

}  // namespace ds
