#pragma once
// The program's one source of randomness; seedable so tests replay a game.
#include <cstddef>
#include <cstdint>
#include <random>

namespace ds {

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    /// Uniform number in [0, 1).
    double uniform01() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
    /// Uniform whole number in [lo, hi], both included.
    int uniform_int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    /// Uniform index in [0, n); n must be above 0.
    std::size_t index(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace ds
