#pragma once
// The one clock every loop reads. Tests replace it with a fake that only
// moves when the code sleeps, so a five-minute game runs in milliseconds.
#include <chrono>
#include <cstdint>
#include <thread>

namespace ds {

class Clock {
public:
    virtual ~Clock() = default;
    /// Seconds since the clock started, with a fraction; never goes back.
    virtual double now() const = 0;
    /// Blocks for the given number of seconds (a fake clock just advances).
    virtual void sleep(double seconds) = 0;
    /// Whole milliseconds since the clock started (the menus' clock).
    std::uint32_t ticks_ms() const { return ms_at(now()); }
    /// The whole milliseconds ticks_ms() gives at `seconds` on this clock.
    static std::uint32_t ms_at(double seconds) {
        return static_cast<std::uint32_t>(seconds * 1000.0);
    }
};

/// The real clock: monotonic, started when it is made.
class SteadyClock final : public Clock {
public:
    SteadyClock() : start_(std::chrono::steady_clock::now()) {}
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace ds
