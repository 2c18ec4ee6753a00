#include "window/music.h"

#include <algorithm>

#include "window/window.h"

namespace ds {

int mixer_volume(double fraction) {
    return std::clamp(static_cast<int>(fraction * MIX_MAX_VOLUME), 0, MIX_MAX_VOLUME);
}

bool mixer_open() { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; }

Status Music::play(const std::string& path, int loops) {
    if (!mixer_open()) return fail("the audio mixer is not running");
    // Mix_PlayMusic would block until a running fade-out ends.
    Mix_HaltMusic();
    stream_.reset();
    path_ = path;
    Mix_Music* m = Mix_LoadMUS(path.c_str());
    if (m == nullptr) return fail(Mix_GetError());
    stream_.reset(m);
    wake_mixer();
    // Both 0 and 1 mean "once" across mixer versions; -1 is without end.
    if (Mix_PlayMusic(m, loops < 0 ? -1 : std::max(loops, 1)) != 0) {
        rest_mixer_if_quiet();
        return fail(Mix_GetError());
    }
    return Status::success();
}

void Music::fade_out(int ms) {
    if (mixer_open() && Mix_PlayingMusic() != 0) Mix_FadeOutMusic(ms);
}

void Music::halt() {
    if (mixer_open()) Mix_HaltMusic();
}

bool Music::playing() const { return mixer_open() && Mix_PlayingMusic() != 0; }

bool Music::fading_out() const { return mixer_open() && Mix_FadingMusic() == MIX_FADING_OUT; }

void Music::set_volume(double fraction) {
    if (mixer_open()) Mix_VolumeMusic(mixer_volume(fraction));
}

void Music::release() {
    if (!stream_) return;
    Mix_HaltMusic();
    stream_.reset();
}

}  // namespace ds
