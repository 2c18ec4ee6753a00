#include "menus/engine/music.h"

#include <algorithm>
#include <utility>

#include "window/window.h"

namespace ds {

namespace {

struct FreeMusic {
    void operator()(Mix_Music* m) const { Mix_FreeMusic(m); }
};

// The one stream of the process. Once the window layer is gone the mixer
// (and the decoder behind the stream) may be unloaded, so a stream left
// over from then is forgotten rather than freed.
std::unique_ptr<Mix_Music, FreeMusic> g_music;
std::string g_path;
std::function<void(const std::string&)> g_observer;

bool mixer_up() {
    if (window_layer_active()) return true;
    (void)g_music.release();
    return false;
}

}  // namespace

int mixer_volume(double fraction) {
    return std::clamp(static_cast<int>(fraction * MIX_MAX_VOLUME), 0, MIX_MAX_VOLUME);
}

void set_play_observer(std::function<void(const std::string& label)> observer) {
    g_observer = std::move(observer);
}

namespace music {

Status play(const std::string& path, int loops) {
    if (!mixer_up()) return fail("the audio mixer is not running");
    on_window_layer_shutdown(&release);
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
    if (mixer_up() && Mix_PlayingMusic() != 0) Mix_FadeOutMusic(ms);
}

void halt() {
    if (mixer_up()) Mix_HaltMusic();
}

bool playing() { return mixer_up() && Mix_PlayingMusic() != 0; }

bool fading_out() { return mixer_up() && Mix_FadingMusic() == MIX_FADING_OUT; }

void set_volume(double fraction) {
    if (mixer_up()) Mix_VolumeMusic(mixer_volume(fraction));
}

std::string current_path() { return g_path; }

void release() {
    if (!mixer_up()) return;
    Mix_HaltMusic();
    g_music.reset();
}

}  // namespace music

Result<Chunk> Chunk::load(const std::string& path) {
    if (!window_layer_active()) return fail("the audio mixer is not running");
    Mix_Chunk* c = Mix_LoadWAV(path.c_str());
    if (c == nullptr) return fail(Mix_GetError());
    Chunk chunk;
    chunk.chunk_.reset(c);
    return chunk;
}

int Chunk::play(int loops, const std::string& label) const {
    if (!chunk_ || !window_layer_active()) return -1;
    wake_mixer();
    int channel = Mix_PlayChannel(-1, chunk_.get(), loops);
    if (channel < 0) rest_mixer_if_quiet();
    if (channel >= 0 && g_observer) g_observer(label);
    return channel;
}

void Chunk::set_volume(double fraction) const {
    if (chunk_) Mix_VolumeChunk(chunk_.get(), mixer_volume(fraction));
}

int Chunk::length_ms() const {
    if (!chunk_) return 0;
    int frequency = 0;
    int channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0 || frequency <= 0 || channels <= 0) return 0;
    const int bytes_per_frame = static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8) * channels;
    if (bytes_per_frame <= 0) return 0;
    const double frames = static_cast<double>(chunk_->alen) / bytes_per_frame;
    return static_cast<int>(frames / frequency * 1000.0);
}

}  // namespace ds
