#pragma once
// The mixer's one music stream, shared by every menu, the Play item and the
// logo player. The Window owns it and frees it when it closes, while the
// mixer still can; everything here is harmless once the mixer is closed.
#include <memory>
#include <string>

#include <SDL_mixer.h>

#include "core/result.h"

namespace ds {

/// Mixer volume (0 to 128) of a fraction, truncated, clamped to the scale.
int mixer_volume(double fraction);

class Music {
public:
    /// Loads `path` as the music stream, replacing the current one at once,
    /// and plays it `loops` times (-1: without end).
    Status play(const std::string& path, int loops);
    /// Starts a fade-out over `ms` milliseconds and returns at once.
    void fade_out(int ms);
    /// Stops the stream at once.
    void halt();
    /// True while the stream plays (fading out included).
    bool playing() const;
    /// True while a fade-out runs.
    bool fading_out() const;
    /// Sets the stream's volume as a fraction (0.0 to 1.0) of full volume.
    void set_volume(double fraction);
    /// The file the stream was last loaded from ("" when none).
    const std::string& current_path() const { return path_; }
    /// Halts and frees the stream (the Window's close does it too).
    void release();

private:
    struct Free {
        void operator()(Mix_Music* m) const { Mix_FreeMusic(m); }
    };
    std::unique_ptr<Mix_Music, Free> stream_;
    std::string path_;
};

/// True while SDL_mixer's output is open.
bool mixer_open();

}  // namespace ds
