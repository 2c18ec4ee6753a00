#pragma once
// The clock of the real program.
#include <chrono>

#include "core/clock.h"
#include "platform/stop_signal.h"

namespace ds {

/// Monotonic, started when made; a stop signal cuts its sleeps short, so no
/// wait (a fade, a sound's length, a frame) holds the program past a stop.
class ProgramClock final : public Clock {
public:
    double now() const override { return steady_.now(); }
    void sleep(double seconds) override { platform::sleep_unless_stopped(seconds); }

private:
    SteadyClock steady_;
};

}  // namespace ds
