#pragma once
// The logo player: one file on the music stream, cut short with Enter.
#include <string>

#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

class DlgPlayer {
public:
    /// Plays on `window`'s music stream.
    DlgPlayer(Runtime& rt, Window& window);
    /// Plays the file to its end, or until Enter (1 s fade); the music is stopped after.
    void play_audio(const std::string& path);

private:
    Runtime& rt_;
    Music& music_;
};

}  // namespace ds
