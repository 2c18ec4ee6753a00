#pragma once
// Small Ogg Vorbis files made on the spot, so tests need no recorded data.
#include <filesystem>

namespace ds::test {

/// Writes a sine tone of `freq_hz` lasting `seconds` as an Ogg Vorbis file
/// (every channel carries the same tone); creates missing parent folders.
/// Throws std::runtime_error when the encoder or the file fails.
void write_tone_ogg(const std::filesystem::path& path, double freq_hz, double seconds,
                    int channels = 1, int rate = 22050);

/// Writes mono white noise (a fixed `seed` gives the same file) the same way.
void write_noise_ogg(const std::filesystem::path& path, double seconds, unsigned seed = 1,
                     int rate = 22050);

}  // namespace ds::test
