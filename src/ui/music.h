#pragma once
// The mixer's two kinds of sound: sound chunks, owned here and played on any
// free channel, and the one music stream, which the Window owns
// (window/music.h). Everything here is harmless once the Window has closed.
#include <functional>
#include <memory>
#include <string>

#include <SDL_mixer.h>

#include "core/result.h"
#include "window/music.h"

namespace ds {

/// Owner of one SDL2_mixer chunk; move-only.
class Chunk {
public:
    Chunk() = default;
    /// Loads a sound file (Mix_LoadWAV) or gives the mixer's error text.
    static Result<Chunk> load(const std::string& path);

    /// Plays on any free channel, `loops` extra times (-1: without end);
    /// returns the channel or -1. `label` is reported to the play observer.
    int play(int loops, const std::string& label) const;
    /// Sets the chunk's volume as a fraction of full volume.
    void set_volume(double fraction) const;
    /// The sound's length in whole milliseconds at the mixer's format.
    int length_ms() const;
    Mix_Chunk* get() const { return chunk_.get(); }
    explicit operator bool() const { return chunk_ != nullptr; }

private:
    struct Free {
        void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
    };
    std::unique_ptr<Mix_Chunk, Free> chunk_;
};

/// Called with a label and the chunk's mixer volume (0 to 128) each time the
/// mixer accepted a chunk to play; empty to stop observing. Lets tests see
/// which sounds were played, and how loud.
void set_play_observer(std::function<void(const std::string& label, int volume)> observer);

}  // namespace ds
