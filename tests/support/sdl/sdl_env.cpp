#include "support/sdl/sdl_env.h"

#include <cstdlib>
#include <stdexcept>

namespace ds::test {

SdlSession::SdlSession() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (auto st = init_window_layer(); !st) throw std::runtime_error(st.error().message);
    auto screen = Screen::open(800, 600, "Dunestomp test");
    if (!screen) throw std::runtime_error(screen.error().message);
    screen_ = *screen;
}

SdlSession::~SdlSession() { (void)shutdown_window_layer(); }

}  // namespace ds::test
