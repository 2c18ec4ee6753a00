#pragma once
// The spatial sound pool: short positional one-shot cues, 16 sources at most.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "core/result.h"

namespace ds {

class SoundManager {
public:
    /// No OpenAL work is done here; `device` must outlive the pool.
    explicit SoundManager(audio::Device& device, int max_sources = 16)
        : device_(device), max_sources_(max_sources) {}

    /// master_gain = `gain` clamped to [0, 1].
    void set_master_gain(double gain);
    double master_gain() const { return master_gain_; }

    /// Plays `path` once on a new source; its name, or nullopt when nothing played.
    std::optional<audio::Name> play_spatial(const std::string& path,
                                            std::array<double, 3> position = {0.0, 0.0, 0.0},
                                            double gain = 1.0, double pitch = 1.0,
                                            bool looping = false);

    /// Releases all sources and buffers, printing a line for each that fails;
    /// the failures are also given back. The device stays open: it is its
    /// owner's to close.
    Status cleanup();

    /// A lasting source on the file's cached buffer, counted against the limit.
    Result<audio::Name> load_sound(const std::string& path, bool looping = false);

    std::size_t source_count() const { return sources_.size(); }
    std::size_t buffer_count() const { return buffers_.size(); }
    const std::vector<audio::Source>& sources() const { return sources_; }
    audio::Device& device() { return device_; }

private:
    /// The decoded buffer of `path`, decoding it on first use.
    Result<const audio::Buffer*> cached_buffer(const std::string& path);

    audio::Device& device_;
    int max_sources_;
    double master_gain_ = 1.0;
    std::map<std::string, audio::Buffer> buffers_;
    std::vector<audio::Source> sources_;
};

}  // namespace ds
