#include "game/sound_manager.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace ds {
namespace {

void print_line(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

void SoundManager::set_master_gain(double gain) { master_gain_ = std::clamp(gain, 0.0, 1.0); }

Result<const audio::Buffer*> SoundManager::cached_buffer(const std::string& path) {
    auto it = buffers_.find(path);
    if (it != buffers_.end()) return &it->second;
    auto buffer = audio::Buffer::from_file(device_, path);
    if (!buffer) return buffer.error();  // nothing is cached for a file that fails
    return &buffers_.emplace(path, std::move(*buffer)).first->second;
}

std::optional<audio::Name> SoundManager::play_spatial(const std::string& path,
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
        return !st || *st == audio::SourceState::stopped;
    });

    if (sources_.size() >= static_cast<std::size_t>(std::max(max_sources_, 0)))
        return std::nullopt;  // full: the cue is dropped without a word

    auto made = audio::Source::create(device_);
    if (!made) return report(made.error());
    audio::Source src = std::move(*made);
    Status s = src.attach(**buffer);
    if (s) s = src.set_gain(gain * master_gain_);
    if (s) s = src.set_pitch(pitch);
    if (s) s = src.set_position(position[0], position[1], position[2]);
    if (s) s = src.set_looping(looping);
    if (s) s = src.play();
    if (!s) return report(s.error());
    const audio::Name name = src.name();
    sources_.push_back(std::move(src));
    return name;
}

Status SoundManager::cleanup() {
    std::string failures;
    const auto report = [&](const std::string& line) {
        print_line(line);
        failures += failures.empty() ? line : "; " + line;
    };
    for (auto& src : sources_) {
        const audio::Name id = src.name();
        if (Status s = src.release(); !s)
            report("Erro ao limpar fonte " + std::to_string(id) + ": " + s.error().message);
    }
    for (auto& [path, buffer] : buffers_) {
        if (Status s = buffer.release(); !s)
            report("Erro ao liberar buffer '" + path + "': " + s.error().message);
    }
    sources_.clear();
    buffers_.clear();
    if (!failures.empty()) return fail(failures);
    return Status::success();
}

Result<audio::Name> SoundManager::load_sound(const std::string& path, bool looping) {
    auto buffer = cached_buffer(path);
    if (!buffer) return buffer.error();
    if (sources_.size() >= static_cast<std::size_t>(std::max(max_sources_, 0)))
        return fail("the sound pool is full");
    auto made = audio::Source::create(device_);
    if (!made) return made.error();
    audio::Source src = std::move(*made);
    Status s = src.attach(**buffer);
    if (s) s = src.set_looping(looping);
    if (!s) return s.error();
    const audio::Name name = src.name();
    sources_.push_back(std::move(src));
    return name;
}

}  // namespace ds
