#pragma once
// The keys every menu and the game share beyond their own: comma and period
// walk the message history, F1 says the keys of the screen.
#include <SDL.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/translator.h"
#include "ui/music.h"

namespace ds {

/// The key help of a menu (`main_menu`: Escape leaves the game).
const char* menu_key_help(bool main_menu);

class CommonKeys {
public:
    /// The edge sound is "historyedge.ogg" in `sound_path`, loaded at the
    /// first end reached; without it an end is heard by its text alone.
    explicit CommonKeys(std::string sound_path = "./sounds/")
        : sound_path_(std::move(sound_path)) {}

    /// Answers comma, period and F1 (`key_help`, said through `tr`); false
    /// for every other event, which is the screen's own. The edge sound
    /// plays at `volume`; none without one.
    bool handle(const SDL_Event& event, Translator& tr, const std::string& key_help,
                std::optional<double> volume);

private:
    void play_edge(double volume);

    std::string sound_path_;
    bool loaded_ = false;
    Chunk edge_;
};

}  // namespace ds
