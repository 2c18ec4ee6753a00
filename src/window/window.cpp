#include "window/window.h"

#include <SDL_mixer.h>

#include <cstring>
#include <mutex>
#include <string>

namespace ds {

namespace {

// What SDL's C callbacks and other threads must reach without a context.
// Held while the layer starts or stops, so a wake from another thread never
// meets SDL half torn down.
std::mutex g_lifetime;
bool g_events_up = false;        // under g_lifetime
SDL_Window* g_window = nullptr;  // the open Window's, for the dialogs' hand-back
SDL_AudioDeviceID g_mixer_device = 0;
bool g_mixer_resting = false;
Uint32 g_sound_ended_event = static_cast<Uint32>(-1);
Uint32 g_wake_event = static_cast<Uint32>(-1);

// SDL_mixer 2.6 does not say which device it opened. It is the one output
// device of the process, and it is playing from the moment it opens.
SDL_AudioDeviceID find_mixer_device() {
    for (SDL_AudioDeviceID id = 1; id < 64; ++id)
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) return id;
    return 0;
}

// The mixer calls these from its audio thread (or from a halt on ours):
// only post a notice, and let the main thread look at what still plays.
void post_sound_ended() {
    SDL_Event e{};
    e.type = g_sound_ended_event;
    SDL_PushEvent(&e);
}
void SDLCALL on_channel_finished(int) { post_sound_ended(); }
void SDLCALL on_music_finished() { post_sound_ended(); }

std::string display_variable(const char* name) {
    const char* value = SDL_getenv(name);
    return value == nullptr ? "unset" : std::string("\"") + value + "\"";
}

// SDL2 (video, audio, events, timer) and SDL2_mixer with Ogg support.
Status start_sdl_and_mixer() {
    // The window only ever shows black: a plain framebuffer, not one backed by
    // an OpenGL renderer (software GL costs a whole core at 30 frames a second).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
        return fail(std::string("SDL_Init: ") + SDL_GetError());
    // With no display SDL falls back to a driver without a screen, and the
    // game would speak where no key can ever reach it. Only asked for by
    // name (SDL_VIDEODRIVER) is such a driver taken.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || *asked == '\0')) {
        const std::string why =
            std::string("no display: no X11 or Wayland display could be opened (DISPLAY=") +
            display_variable("DISPLAY") +
            ", WAYLAND_DISPLAY=" + display_variable("WAYLAND_DISPLAY") + "), only SDL's " + driver +
            " driver, which no key can reach; start the game in a graphical session";
        SDL_Quit();
        return fail(why);
    }
    Mix_Init(MIX_INIT_OGG);
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
        std::string why = std::string("Mix_OpenAudio: ") + Mix_GetError();
        Mix_Quit();
        SDL_Quit();
        return fail(why);
    }
    g_mixer_device = find_mixer_device();
    g_mixer_resting = false;
    // SDL hands out event numbers for the process: one for a sound that
    // ended, one to wake a wait from another thread.
    if (g_sound_ended_event == static_cast<Uint32>(-1)) {
        g_sound_ended_event = SDL_RegisterEvents(2);
        g_wake_event = g_sound_ended_event + 1;
    }
    Mix_ChannelFinished(&on_channel_finished);
    Mix_HookMusicFinished(&on_music_finished);
    rest_mixer_if_quiet();
    return Status::success();
}

}  // namespace

struct Window::Layer {
    int width = 0;
    int height = 0;
    std::string caption;
    SDL_Window* window = nullptr;
    bool open = false;
    bool stale = true;
    Music music;

    Status start() {
        std::lock_guard lock(g_lifetime);
        if (g_events_up) return fail("the window layer is already open");
        if (auto st = start_sdl_and_mixer(); !st) return st;
        window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width, height, SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            std::string why = std::string("SDL_CreateWindow: ") + SDL_GetError();
            stop_locked();
            return fail(why);
        }
        g_events_up = true;
        g_window = window;
        open = true;
        stale = true;
        SDL_AddEventWatch(&Layer::watch, this);
        return Status::success();
    }

    void stop() {
        std::lock_guard lock(g_lifetime);
        if (!open) return;
        open = false;
        g_events_up = false;
        g_window = nullptr;
        stop_locked();
    }

    // The order matters: the stream is freed while the mixer and its decoder
    // are still there; the window goes before SDL itself.
    void stop_locked() {
        Mix_ChannelFinished(nullptr);
        Mix_HookMusicFinished(nullptr);
        g_mixer_device = 0;
        music.release();
        Mix_HaltChannel(-1);
        Mix_CloseAudio();
        Mix_Quit();
        if (window != nullptr) {
            SDL_DelEventWatch(&Layer::watch, this);
            SDL_DestroyWindow(window);
            window = nullptr;
        }
        SDL_Quit();
    }

    // Runs as SDL queues each event, whoever reads the queue later.
    static int SDLCALL watch(void* layer, SDL_Event* event) {
        if (event->type == SDL_WINDOWEVENT) {
            switch (event->window.event) {
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    static_cast<Layer*>(layer)->stale = true;
                    break;
                default:
                    break;
            }
        }
        return 1;
    }
};

Result<Window> Window::open(int width, int height, std::string caption) {
    auto layer = std::make_unique<Layer>();
    layer->width = width;
    layer->height = height;
    layer->caption = std::move(caption);
    if (auto st = layer->start(); !st) return st.error();
    Window window(std::move(layer));
    window.present_black();
    return window;
}

Window::Window(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {}
Window::Window(Window&&) noexcept = default;

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        close();
        layer_ = std::move(other.layer_);
    }
    return *this;
}

Window::~Window() { close(); }

void Window::close() {
    if (layer_) layer_->stop();
}

Status Window::reopen() {
    if (!layer_) return fail("the window was moved away");
    if (layer_->open) return Status::success();
    if (auto st = layer_->start(); !st) return st;
    present_black();
    return Status::success();
}

bool Window::is_open() const { return layer_ && layer_->open; }

Music& Window::music() { return layer_->music; }

SDL_Window* Window::handle() const { return is_open() ? layer_->window : nullptr; }

void Window::present_black() {
    if (!is_open() || !layer_->stale) return;
    SDL_Surface* surface = SDL_GetWindowSurface(layer_->window);
    if (surface == nullptr) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (SDL_UpdateWindowSurface(layer_->window) == 0) layer_->stale = false;
}

void rest_mixer_if_quiet() {
    if (g_mixer_resting || g_mixer_device == 0) return;
    if (Mix_PlayingMusic() != 0 || Mix_Playing(-1) != 0) return;
    // Pausing the device stops the mixing callback (SDL writes silence
    // itself); Mix_Pause would leave the callback mixing nothing.
    SDL_PauseAudioDevice(g_mixer_device, 1);
    g_mixer_resting = true;
}

void wake_mixer() {
    if (!g_mixer_resting || g_mixer_device == 0) return;
    SDL_PauseAudioDevice(g_mixer_device, 0);
    g_mixer_resting = false;
}

bool mixer_resting() { return g_mixer_device != 0 && g_mixer_resting; }

bool handle_window_layer_event(const SDL_Event& event) {
    if (event.type == g_wake_event) return true;
    if (event.type != g_sound_ended_event) return false;
    rest_mixer_if_quiet();
    return true;
}

void wake_event_wait() {
    std::lock_guard lock(g_lifetime);
    if (!g_events_up) return;
    SDL_Event e{};
    e.type = g_wake_event;
    SDL_PushEvent(&e);
}

void give_keyboard_to_window() {
    if (g_window == nullptr) return;
    // Keys the window got while a dialog was open were meant for the dialog:
    // none of them may fire in the game afterwards.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_RaiseWindow(g_window);
    SDL_SetWindowInputFocus(g_window);
}

}  // namespace ds
