#include "window/music.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <memory>

#include "window/window.h"

namespace ds {

int mixer_volume(double fraction) {
    return std::clamp(static_cast<int>(fraction * MIX_MAX_VOLUME), 0, MIX_MAX_VOLUME);
}

namespace music {

namespace {

struct FreeMusic {
    void operator()(Mix_Music* m) const { Mix_FreeMusic(m); }
};

// The one stream of the process; shutdown_window_layer frees it through
// release() before the mixer closes, so it never outlives the mixer.
std::unique_ptr<Mix_Music, FreeMusic> g_music;
std::string g_path;

}  // namespace

Status play(const std::string& path, int loops) {
    if (!window_layer_active()) return fail("the audio mixer is not running");
    // Mix_PlayMusic would block until a running fade-out ends.
    Mix_HaltMusic();
    g_music.reset();
    g_path = path;
    Mix_Music* m = Mix_LoadMUS(path.c_str());
    if (m == nullptr) return fail(Mix_GetError());
    g_music.reset(m);
    wake_mixer();
    // Both 0 and 1 mean "once" across mixer versions; -1 is without end.
    if (Mix_PlayMusic(m, loops < 0 ? -1 : std::max(loops, 1)) != 0) {
        rest_mixer_if_quiet();
        return fail(Mix_GetError());
    }
    return Status::success();
}

void fade_out(int ms) {
    if (window_layer_active() && Mix_PlayingMusic() != 0) Mix_FadeOutMusic(ms);
}

void halt() {
    if (window_layer_active()) Mix_HaltMusic();
}

bool playing() { return window_layer_active() && Mix_PlayingMusic() != 0; }

bool fading_out() { return window_layer_active() && Mix_FadingMusic() == MIX_FADING_OUT; }

void set_volume(double fraction) {
    if (window_layer_active()) Mix_VolumeMusic(mixer_volume(fraction));
}

std::string current_path() { return g_path; }

void release() {
    if (!g_music) return;
    Mix_HaltMusic();
    g_music.reset();
}

}  // namespace music
}  // namespace ds
