#include "ui/dlgplayer.h"

#include <iostream>

#include "ui/music.h"
#include "window/input.h"

namespace ds {

DlgPlayer::DlgPlayer(Runtime& rt, Window& window) : rt_(rt), music_(window.music()) {}

void DlgPlayer::play_audio(const std::string& path) {
    // The volume is left as it is: before any menu exists that is full volume.
    if (auto st = music_.play(path, 1); !st) {
        std::cout << "Erro ao carregar ou tocar o áudio: " << st.error().message << std::endl;
        music_.halt();
        return;
    }
    std::cout << "Tocando o áudio. Pressione 'Enter' para interromper com fade-out." << std::endl;
    while (music_.playing()) {
        SDL_Event e;
        while (rt_.input.poll(e)) {
            if (is_key_press(e, SDLK_RETURN)) {
                std::cout << "Fade-out iniciado." << std::endl;
                music_.fade_out(1000);
                rt_.clock.sleep(1.0);
                music_.halt();
                return;
            }
        }
        rt_.clock.sleep(0.1);
    }
    std::cout << "Áudio finalizado." << std::endl;
    music_.halt();
}

}  // namespace ds
