#pragma once
// The mixer's two kinds of sound: the one music stream of the program,
// shared by every menu, the Play item and the logo player, and sound chunks
// played on any free channel. Everything here is harmless once the window
// layer has been shut down.
#include <functional>
#include <memory>
#include <string>

#include <SDL_mixer.h>

#include "core/result.h"

namespace ds {

namespace music {

/// Loads `path` as the music stream, replacing the current one at once, and
/// plays it `loops` times (-1: without end).
Status play(const std::string& path, int loops);
/// Starts a fade-out over `ms` milliseconds and returns at once.
void fade_out(int ms);
/// Stops the stream at once.
void halt();
/// True while the stream plays (fading out included).
bool playing();
/// True while a fade-out runs.
bool fading_out();
/// Sets the stream's volume as a fraction (0.0 to 1.0) of full volume.
void set_volume(double fraction);
/// The file the stream was last loaded from ("" when none).
std::string current_path();
/// Halts and frees the stream; call before the window layer goes.
void release();

}  // namespace music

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

/// Mixer volume (0 to 128) of a fraction, truncated, clamped to the scale.
int mixer_volume(double fraction);

/// Called with a label each time the mixer accepted a chunk to play; empty
/// to stop observing. Lets tests see which sounds were played.
void set_play_observer(std::function<void(const std::string& label)> observer);

}  // namespace ds
