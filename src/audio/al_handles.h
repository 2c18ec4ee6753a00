#pragma once
// Move-only owners of OpenAL sources and buffers, and Ogg Vorbis decoding.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <AL/al.h>

#include "core/result.h"

namespace ds::audio {

/// A whole file decoded to 16-bit PCM.
struct Pcm {
    int channels = 0;
    int sample_rate = 0;
    std::vector<std::int16_t> samples;  ///< interleaved
};

/// Decodes a whole Ogg Vorbis file (libvorbisfile).
Result<Pcm> decode_ogg(const std::filesystem::path& path);

/// One OpenAL buffer. Deleted when destroyed (if the device is still open).
class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(Buffer&& o) noexcept;
    Buffer& operator=(Buffer&& o) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    /// Opens the device if needed, then uploads the PCM.
    static Result<Buffer> from_pcm(const Pcm& pcm);
    /// decode_ogg + from_pcm.
    static Result<Buffer> from_file(const std::filesystem::path& path);

    ALuint name() const { return name_; }
    /// False when empty, or when the device it was made on has been shut.
    bool alive() const;
    /// Deletes now; returns false when OpenAL reported an error.
    bool release();
    /// Deletes now; the error text when OpenAL reported one. Empty afterwards either way.
    Status destroy();

private:
    ALuint name_ = 0;
    std::uint64_t epoch_ = 0;  ///< which opening of the device made it
};

/// One OpenAL source. Stopped, detached and deleted when destroyed.
class Source {
public:
    Source() = default;
    ~Source();
    Source(Source&& o) noexcept;
    Source& operator=(Source&& o) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    static Result<Source> create();

    ALuint name() const { return name_; }
    /// False when empty, or when the device it was made on has been shut.
    bool alive() const;
    Status attach(const Buffer& buffer);
    Status set_gain(double gain);
    Status set_pitch(double pitch);
    Status set_position(double x, double y, double z);
    Status set_looping(bool looping);
    Status play();
    Status pause();
    Status stop();
    /// AL_INITIAL, AL_PLAYING, AL_PAUSED, AL_STOPPED, or an error.
    Result<ALint> state() const;
    Result<double> gain() const;
    Result<double> pitch() const;
    /// Detaches the buffer (the source must be stopped or initial).
    Status detach();
    /// Stops, detaches and deletes now; returns false when OpenAL reported an error.
    bool release();
    /// Stops, detaches and deletes now; the error text when OpenAL reported one.
    /// Empty afterwards either way.
    Status destroy();

private:
    ALuint name_ = 0;
    std::uint64_t epoch_ = 0;  ///< which opening of the device made it
};

}  // namespace ds::audio
