#pragma once
// The mixer's one music stream, shared by every menu, the Play item and the
// logo player. The window layer owns it and frees it when it shuts down,
// while the mixer still can; everything here is harmless once it is gone.
#include <string>

#include "core/result.h"

namespace ds {

/// Mixer volume (0 to 128) of a fraction, truncated, clamped to the scale.
int mixer_volume(double fraction);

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
/// Halts and frees the stream (the window layer's shutdown does it too).
void release();

}  // namespace music
}  // namespace ds
