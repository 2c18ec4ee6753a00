#pragma once
// The window layer: SDL2 with SDL2_mixer, the program's one window and the
// mixer's music stream, under one owner that the program makes once and
// hands down. SDL keeps this state per process, so at most one Window is
// open at a time; the few C callbacks SDL and SDL_mixer call without a
// context (a sound ended, a wake from another thread) reach it through the
// functions below.
#include <memory>
#include <string>

#include <SDL.h>

#include "core/result.h"
#include "window/music.h"

namespace ds {

/// Owner of the window layer: SDL2 (video, audio, events, timer), SDL2_mixer
/// with Ogg support, the window and the music stream. SdlInput reads the
/// event queue it feeds. Move-only; closes when destroyed.
class Window {
public:
    /// Starts the layer and opens the window, black. Fails when the layer is
    /// already open, or when only a driver without a screen is there.
    static Result<Window> open(int width, int height, std::string caption);

    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    /// Ends the layer now, in its order: the music stream (while the mixer
    /// can still free it), the mixer, the window, SDL. The event queue is
    /// gone after it: SdlInput gives nothing more. Harmless when closed.
    void close();
    /// Starts the layer again after close() and opens the window as it was
    /// first opened; nothing when it is open.
    Status reopen();
    /// True from open() (or reopen()) until close().
    bool is_open() const;

    /// Shows the window black. The fill and the copy to the screen are done
    /// only when the window system may have lost what was shown (first
    /// frame, exposed, resized, restored); otherwise the black stands.
    void present_black();
    /// The mixer's one music stream; harmless once the layer is closed.
    Music& music();
    SDL_Window* handle() const;

private:
    struct Layer;
    explicit Window(std::unique_ptr<Layer> layer);
    std::unique_ptr<Layer> layer_;
};

/// Wakes a wait for events with one of the layer's own events; harmless
/// when the layer is down. Safe from any thread.
void wake_event_wait();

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
/// when no window is open. A plain function: the dialogs module calls it
/// through a C pointer.
void give_keyboard_to_window();

}  // namespace ds
