#pragma once
// The one input source of every loop: window events and held keys.
// The program reads SDL; tests script events against a fake clock.
#include <SDL.h>

namespace ds {

class Input {
public:
    virtual ~Input() = default;
    /// Takes the next pending event, if any (SDL_PollEvent).
    virtual bool poll(SDL_Event& event) = 0;
    /// Waits up to `timeout_ms` for an event (negative: without limit).
    /// Returns false on time-out, or when woken with nothing to hand over.
    virtual bool wait(SDL_Event& event, int timeout_ms) = 0;
    /// Whether the key is held down now (SDL_GetKeyboardState).
    virtual bool key_held(SDL_Scancode key) const = 0;
};

/// SDL's own event queue and keyboard state.
class SdlInput final : public Input {
public:
    bool poll(SDL_Event& event) override;
    bool wait(SDL_Event& event, int timeout_ms) override;
    bool key_held(SDL_Scancode key) const override;
};

/// True for the window's close request (SDL_QUIT or a window close event).
bool is_close_request(const SDL_Event& event);
/// True for a key press that the window system did not repeat by itself.
bool is_key_press(const SDL_Event& event, SDL_Keycode key);

}  // namespace ds
