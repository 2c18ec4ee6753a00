#include "support/sdl/sdl_env.h"

#include <cstdlib>
#include <stdexcept>

namespace ds::test {

SdlSession::SdlSession() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto window = Window::open(800, 600, "Dunestomp test");
    if (!window) throw std::runtime_error(window.error().message);
    window_.emplace(std::move(*window));
}

bool window_layer_up() { return SDL_WasInit(0) != 0; }

}  // namespace ds::test
