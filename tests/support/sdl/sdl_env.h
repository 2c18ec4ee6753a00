#pragma once
// Real SDL2 and SDL2_mixer on their dummy drivers, with the program window.
#include <optional>

#include "window/window.h"

namespace ds::test {

/// Opens the Window (dummy drivers unless the environment says otherwise);
/// it closes when the session ends.
class SdlSession {
public:
    SdlSession();
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    Window& screen() { return *window_; }

private:
    std::optional<Window> window_;
};

/// Whether SDL runs at all: the window layer is up.
bool window_layer_up();

}  // namespace ds::test
