#include "ui/common_keys.h"

#include <iostream>

#include "window/input.h"

namespace ds {

const char* menu_key_help(bool main_menu) {
    return main_menu
               ? "Menu keys: up and down arrows choose an item, Enter selects it, Escape leaves "
                 "the "
                 "game, Home and End change the music volume, Page Up and Page Down the sound "
                 "volume, "
                 "comma and period say earlier messages again, F1 says these keys."
               : "Menu keys: up and down arrows choose an item, Enter selects it, Escape goes "
                 "back, "
                 "Home and End change the music volume, Page Up and Page Down the sound volume, "
                 "comma and period say earlier messages again, F1 says these keys.";
}

void CommonKeys::play_edge(double volume) {
    if (!loaded_) {
        loaded_ = true;
        const std::string file = "historyedge.ogg";
        auto loaded = Chunk::load(sound_path_ + file);
        if (loaded) {
            edge_ = std::move(loaded.value());
        } else {
            std::cout << "Erro ao carregar som " << file << ": " << loaded.error().message
                      << std::endl;
        }
    }
    if (!edge_) return;
    edge_.set_volume(volume);
    edge_.play(0, "historyedge");
}

bool CommonKeys::handle(const SDL_Event& event, Translator& tr, const std::string& key_help,
                        std::optional<double> volume) {
    if (is_key_press(event, SDLK_F1)) {
        tr.speak(key_help);
        return true;
    }
    const bool older = is_key_press(event, SDLK_COMMA);
    if (!older && !is_key_press(event, SDLK_PERIOD)) return false;
    const MessageHistory::Step step = tr.speech().history().step(older);
    if (step.at_end && volume) play_edge(*volume);
    if (step.text) tr.speech().speak_again(*step.text);
    return true;
}

}  // namespace ds
