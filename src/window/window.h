#pragma once
// The window layer: SDL2 with SDL2_mixer and the program's one window.
// The layer is process-wide state in SDL itself, so these are free functions;
// shutting it down twice is harmless.
#include <string>

#include <SDL.h>

#include "core/result.h"

namespace ds {

/// SDL2 (video, audio, events, timer) and SDL2_mixer with Ogg support.
Status init_window_layer();
/// True between init_window_layer and shutdown_window_layer.
bool window_layer_active();
/// Wakes a wait for events with one of the layer's own events; harmless
/// when the layer is down. Safe from any thread.
void wake_event_wait();
/// Frees the music stream, halts the mixer, closes audio, destroys the window,
/// quits SDL. Idempotent.
Status shutdown_window_layer();

/// Pauses the mixer's output, so its callback stops mixing silence, when
/// neither the music nor any channel plays. The input seam calls it when
/// the mixer reports that a sound ended.
void rest_mixer_if_quiet();
/// Resumes the mixer's output; whatever starts a sound calls it first.
void wake_mixer();
/// True while the mixer's output is paused.
bool mixer_resting();
/// Handles the window layer's own events (a sound of the mixer ended, a
/// wake); true when `event` was one, which no caller is to see.
bool handle_window_layer_event(const SDL_Event& event);

/// Raises the open window and gives it the keyboard, as after a dialog of
/// another toolkit closed; keys it was sent meanwhile are dropped. Nothing
/// when no window is open.
void give_keyboard_to_window();

/// The program's window ("screen"). Drawing on it after the window layer was
/// shut down does nothing.
class Screen {
public:
    /// Opens the window; needs the window layer.
    static Result<Screen*> open(int width, int height, const std::string& caption);
    /// The open window, or nullptr when there is none.
    static Screen* current();

    /// Shows the window black. The fill and the copy to the screen are done
    /// only when the window system may have lost what was shown (first
    /// frame, exposed, resized, restored); otherwise the black stands.
    void present_black();
    bool is_open() const;
    SDL_Window* handle() const { return window_; }

private:
    friend Status shutdown_window_layer();
    explicit Screen(SDL_Window* w) : window_(w) {}
    static int SDLCALL watch(void* screen, SDL_Event* event);
    SDL_Window* window_ = nullptr;
    bool stale_ = true;
};

}  // namespace ds
