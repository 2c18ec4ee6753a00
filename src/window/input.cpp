#include "window/input.h"

#include "platform/stop_signal.h"
#include "window/window.h"

namespace ds {

namespace {

void stop_if_requested() {
    if (platform::stop_requested()) throw StopRequested{};
}

// The queue is there from the Window's open to its close.
bool queue_up() { return SDL_WasInit(SDL_INIT_EVENTS) != 0; }

}  // namespace

void route_stop_signals_to_input() {
    // SDL would turn the signals into a quit event, which only some loops
    // read, and as a closed window; ours come first, so SDL leaves them be.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL retries its wait when a signal interrupts it: an event pushed from
    // another thread is what ends it.
    platform::catch_stop_signals(&wake_event_wait);
}

bool SdlInput::poll(SDL_Event& event) {
    stop_if_requested();
    if (!queue_up()) return false;
    if (!returned_.empty()) {
        event = returned_.front();
        returned_.pop_front();
        return true;
    }
    while (SDL_PollEvent(&event) == 1)
        if (!handle_window_layer_event(event)) return true;
    return false;
}

bool SdlInput::wait(SDL_Event& event, int timeout_ms) {
    for (;;) {
        stop_if_requested();
        if (!queue_up()) return false;
        if (!returned_.empty()) return poll(event);
        const int got =
            timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
        stop_if_requested();
        if (got != 1) return false;
        if (!handle_window_layer_event(event)) return true;
        // Woken by the window layer's own notice: hand over what else is
        // there; with nothing, a wait with a limit ends and one without
        // waits on.
        if (poll(event)) return true;
        if (timeout_ms >= 0) return false;
    }
}

bool SdlInput::key_held(SDL_Scancode key) const {
    if (!queue_up()) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    return state != nullptr && key >= 0 && key < count && state[key] != 0;
}

void SdlInput::put_back(const SDL_Event& event) { returned_.push_front(event); }

bool is_close_request(const SDL_Event& event) {
    return event.type == SDL_QUIT ||
           (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool is_key_press(const SDL_Event& event, SDL_Keycode key) {
    return event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.sym == key;
}

}  // namespace ds
