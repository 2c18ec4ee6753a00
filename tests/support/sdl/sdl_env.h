#pragma once
// Real SDL2 and SDL2_mixer on their dummy drivers, with the program window.
#include "window/window.h"

namespace ds::test {

/// Brings the window layer up (dummy drivers unless the environment says
/// otherwise) and opens the window; shuts it down when destroyed.
class SdlSession {
public:
    SdlSession();
    ~SdlSession();
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    Screen& screen() { return *screen_; }

private:
    Screen* screen_ = nullptr;
};

}  // namespace ds::test
