#include "ui/music.h"

#include <utility>

#include "window/window.h"

namespace ds {

namespace {

std::function<void(const std::string&, int)> g_observer;

}  // namespace

void set_play_observer(std::function<void(const std::string& label, int volume)> observer) {
    g_observer = std::move(observer);
}

Result<Chunk> Chunk::load(const std::string& path) {
    if (!mixer_open()) return fail("the audio mixer is not running");
    Mix_Chunk* c = Mix_LoadWAV(path.c_str());
    if (c == nullptr) return fail(Mix_GetError());
    Chunk chunk;
    chunk.chunk_.reset(c);
    return chunk;
}

int Chunk::play(int loops, const std::string& label) const {
    if (!chunk_ || !mixer_open()) return -1;
    wake_mixer();
    int channel = Mix_PlayChannel(-1, chunk_.get(), loops);
    if (channel < 0) rest_mixer_if_quiet();
    if (channel >= 0 && g_observer) g_observer(label, Mix_VolumeChunk(chunk_.get(), -1));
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
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0 || frequency <= 0 || channels <= 0)
        return 0;
    const int bytes_per_frame = static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8) * channels;
    if (bytes_per_frame <= 0) return 0;
    const double frames = static_cast<double>(chunk_->alen) / bytes_per_frame;
    return static_cast<int>(frames / frequency * 1000.0);
}

}  // namespace ds
