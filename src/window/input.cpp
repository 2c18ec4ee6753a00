#include "window/input.h"

#include "window/window.h"

namespace ds {

bool SdlInput::poll(SDL_Event& event) {
    if (!window_layer_active()) return false;
    while (SDL_PollEvent(&event) == 1)
        if (!handle_window_layer_event(event)) return true;
    return false;
}

bool SdlInput::wait(SDL_Event& event, int timeout_ms) {
    if (!window_layer_active()) return false;
    const int got = timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
    if (got != 1) return false;
    // Woken by the window layer's own notice: hand over what else is
    // there, or nothing, and the caller waits again.
    if (handle_window_layer_event(event)) return poll(event);
    return true;
}

bool SdlInput::key_held(SDL_Scancode key) const {
    if (!window_layer_active()) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    return state != nullptr && key >= 0 && key < count && state[key] != 0;
}

bool is_close_request(const SDL_Event& event) {
    return event.type == SDL_QUIT ||
           (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool is_key_press(const SDL_Event& event, SDL_Keycode key) {
    return event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.sym == key;
}

}  // namespace ds
