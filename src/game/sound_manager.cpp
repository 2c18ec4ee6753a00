#include "game/sound_manager.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "audio/device.h"
#include "shell/stored_value.h"

namespace ds {
namespace {

void print_line(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

void SoundManager::set_master_gain(const Json& value) {
    master_gain_ = clamp_volume(value, 1.0);
}

Result<const audio::Buffer*> SoundManager::cached_buffer(const std::string& path) {
    auto it = buffers_.find(path);
    // A buffer from before a device shutdown is gone with it: decode afresh.
    if (it == buffers_.end() || !it->second.alive()) {
        auto buffer = audio::Buffer::from_file(path);
        if (!buffer) {
            if (it != buffers_.end()) buffers_.erase(it);
            return buffer.error();  // nothing is cached for a file that fails
        }
        if (it == buffers_.end()) it = buffers_.emplace(path, std::move(*buffer)).first;
        else it->second = std::move(*buffer);
    }
    return &it->second;
}

std::optional<ALuint> SoundManager::play_spatial(const std::string& path,
                                                 std::array<double, 3> position, double gain,
                                                 double pitch, bool looping) {
    auto report = [&](const Error& e) {
        print_line("Erro ao tocar som espacial '" + path + "': " + e.message);
        return std::nullopt;
    };

    auto buffer = cached_buffer(path);
    if (!buffer) return report(buffer.error());

    // Reap in start order. A stopped source goes (its owner stops, detaches
    // and deletes it); so does one whose state can no longer be read.
    std::erase_if(sources_, [](const audio::Source& s) {
        auto st = s.state();
        return !st || *st == AL_STOPPED;
    });

    if (sources_.size() >= static_cast<std::size_t>(std::max(max_sources_, 0)))
        return std::nullopt;  // full: the cue is dropped without a word

    auto made = audio::Source::create();
    if (!made) return report(made.error());
    audio::Source src = std::move(*made);
    Status s = src.attach(**buffer);
    if (s) s = src.set_gain(gain * master_gain_);
    if (s) s = src.set_pitch(pitch);
    if (s) s = src.set_position(position[0], position[1], position[2]);
    if (s) s = src.set_looping(looping);
    if (s) s = src.play();
    if (!s) return report(s.error());
    const ALuint name = src.name();
    sources_.push_back(std::move(src));
    return name;
}

void SoundManager::cleanup(bool close_device) {
    for (auto& src : sources_) {
        if (!src.alive()) continue;  // already released with the device
        const ALuint id = src.name();
        Status s = src.stop();
        if (s) s = src.detach();
        const Status deleted = src.destroy();
        if (s) s = deleted;
        if (!s) print_line("Erro ao limpar fonte " + std::to_string(id) + ": " + s.error().message);
    }
    for (auto& [path, buffer] : buffers_) {
        if (!buffer.alive()) continue;
        if (Status s = buffer.destroy(); !s)
            print_line("Erro ao liberar buffer '" + path + "': " + s.error().message);
    }
    sources_.clear();
    buffers_.clear();
    if (close_device) (void)audio::shutdown_openal();
}

Result<ALuint> SoundManager::load_sound(const std::string& path, bool looping) {
    auto buffer = cached_buffer(path);
    if (!buffer) return buffer.error();
    if (sources_.size() >= static_cast<std::size_t>(std::max(max_sources_, 0)))
        return fail("the sound pool is full");
    auto made = audio::Source::create();
    if (!made) return made.error();
    audio::Source src = std::move(*made);
    Status s = src.attach(**buffer);
    if (s) s = src.set_looping(looping);
    if (!s) return s.error();
    const ALuint name = src.name();
    sources_.push_back(std::move(src));
    return name;
}

SoundManager& audio_manager() {
    static SoundManager pool(16);
    return pool;
}

}  // namespace ds
