#pragma once
// The logo player: one file on the music stream, cut short with Enter.
#include <string>

#include "shell/runtime.h"

namespace ds {

class DlgPlayer {
public:
    /// Makes sure the window layer and its mixer are up.
    explicit DlgPlayer(Runtime& rt);
    /// Plays the file to its end, or until Enter (1 s fade); the music is stopped after.
    void play_audio(const std::string& path);

private:
    Runtime& rt_;
};

}  // namespace ds
