#pragma once
// Move-only owners of OpenAL sources and buffers, and Ogg Vorbis decoding.
// Neither holds an OpenAL type in its interface, so code above the audio
// layer never includes an OpenAL header.
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/device.h"
#include "core/result.h"

namespace ds::audio {

/// An OpenAL object's name (ALuint); 0 is none.
using Name = unsigned int;

/// A whole file decoded to 16-bit PCM.
struct Pcm {
    int channels = 0;
    int sample_rate = 0;
    std::vector<std::int16_t> samples;  ///< interleaved
};

/// Decodes a whole Ogg Vorbis file (libvorbisfile).
Result<Pcm> decode_ogg(const std::filesystem::path& path);

/// One OpenAL buffer, made from a Device that outlives it.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { (void)release(); }
    Buffer(Buffer&& o) noexcept;
    Buffer& operator=(Buffer&& o) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    /// Opens the device if needed, then uploads the PCM.
    static Result<Buffer> from_pcm(Device& device, const Pcm& pcm);
    /// decode_ogg + from_pcm.
    static Result<Buffer> from_file(Device& device, const std::filesystem::path& path);

    Name name() const { return name_; }
    /// Deletes the buffer now; the error text when OpenAL reported one.
    /// Empty afterwards either way; harmless when empty.
    Status release();

private:
    Device* device_ = nullptr;
    Name name_ = 0;
};

/// Where a source stands in its life.
enum class SourceState { initial, playing, paused, stopped };

/// One OpenAL source, made from a Device that outlives it.
class Source {
public:
    Source() = default;
    ~Source() { (void)release(); }
    Source(Source&& o) noexcept;
    Source& operator=(Source&& o) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    /// Opens the device if needed, then makes a source.
    static Result<Source> create(Device& device);

    Name name() const { return name_; }
    Status attach(const Buffer& buffer);
    /// Detaches the buffer (the source must be stopped or initial).
    Status detach();
    Status set_gain(double gain);
    Status set_pitch(double pitch);
    Status set_position(double x, double y, double z);
    Status set_looping(bool looping);
    Status play();
    Status pause();
    Status stop();
    Result<SourceState> state() const;
    /// True while playing; false when stopped, paused, not started, empty or
    /// when the state can't be read.
    bool is_playing() const;
    Result<double> gain() const;
    Result<double> pitch() const;
    Result<std::array<double, 3>> position() const;
    Result<bool> looping() const;
    /// Stops, detaches and deletes the source now; the error text when
    /// OpenAL reported one. Empty afterwards either way; harmless when empty.
    Status release();

private:
    Device* device_ = nullptr;
    Name name_ = 0;
};

}  // namespace ds::audio
