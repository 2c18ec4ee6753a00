#include "window/window.h"

#include <SDL_mixer.h>

#include <cstring>
#include <mutex>
#include <string>

#include "window/music.h"

namespace ds {

namespace {
bool g_active = false;
// Held while the layer starts or stops, so a wake from another thread never
// meets SDL half torn down.
std::mutex g_lifetime;
Screen* g_screen = nullptr;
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

}  // namespace

Status init_window_layer() {
    std::lock_guard lock(g_lifetime);
    if (g_active) return Status::success();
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
    g_active = true;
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

void rest_mixer_if_quiet() {
    if (!g_active || g_mixer_resting || g_mixer_device == 0) return;
    if (Mix_PlayingMusic() != 0 || Mix_Playing(-1) != 0) return;
    // Pausing the device stops the mixing callback (SDL writes silence
    // itself); Mix_Pause would leave the callback mixing nothing.
    SDL_PauseAudioDevice(g_mixer_device, 1);
    g_mixer_resting = true;
}

void wake_mixer() {
    if (!g_active || !g_mixer_resting) return;
    SDL_PauseAudioDevice(g_mixer_device, 0);
    g_mixer_resting = false;
}

bool mixer_resting() { return g_active && g_mixer_resting; }

bool handle_window_layer_event(const SDL_Event& event) {
    if (event.type == g_wake_event) return true;
    if (event.type != g_sound_ended_event) return false;
    rest_mixer_if_quiet();
    return true;
}

bool window_layer_active() { return g_active; }

void wake_event_wait() {
    std::lock_guard lock(g_lifetime);
    if (!g_active) return;
    SDL_Event e{};
    e.type = g_wake_event;
    SDL_PushEvent(&e);
}

Status shutdown_window_layer() {
    std::lock_guard lock(g_lifetime);
    if (!g_active) return Status::success();
    Mix_ChannelFinished(nullptr);
    Mix_HookMusicFinished(nullptr);
    g_mixer_device = 0;
    // The stream is freed while the mixer and its decoder are still there.
    music::release();
    g_active = false;
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    Mix_Quit();
    if (g_screen != nullptr) {
        SDL_DelEventWatch(&Screen::watch, g_screen);
        SDL_DestroyWindow(g_screen->window_);
        g_screen->window_ = nullptr;
    }
    SDL_Quit();
    return Status::success();
}

Result<Screen*> Screen::open(int width, int height, const std::string& caption) {
    if (!g_active) return fail("window layer is not initialised");
    if (g_screen != nullptr && g_screen->window_ != nullptr) return g_screen;
    SDL_Window* w = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
    if (w == nullptr) return fail(std::string("SDL_CreateWindow: ") + SDL_GetError());
    // The one window lives for the whole process; its Screen is never freed.
    static Screen screen{nullptr};
    screen.window_ = w;
    screen.stale_ = true;
    g_screen = &screen;
    SDL_AddEventWatch(&Screen::watch, &screen);
    screen.present_black();
    return g_screen;
}

void give_keyboard_to_window() {
    Screen* screen = Screen::current();
    if (screen == nullptr) return;
    // Keys the window got while a dialog was open were meant for the dialog:
    // none of them may fire in the game afterwards.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_RaiseWindow(screen->handle());
    SDL_SetWindowInputFocus(screen->handle());
}

Screen* Screen::current() {
    return (g_screen != nullptr && g_screen->window_ != nullptr) ? g_screen : nullptr;
}

bool Screen::is_open() const { return g_active && window_ != nullptr; }

// Runs as SDL queues each event, whoever reads the queue later.
int SDLCALL Screen::watch(void* screen, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT) {
        switch (event->window.event) {
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
                static_cast<Screen*>(screen)->stale_ = true;
                break;
            default:
                break;
        }
    }
    return 1;
}

void Screen::present_black() {
    if (!is_open() || !stale_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (SDL_UpdateWindowSurface(window_) == 0) stale_ = false;
}

}  // namespace ds
