#include "game/game_sounds.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "game/sound_manager.h"
#include "settings/stored_value.h"

namespace ds {
namespace {

struct SoundFile {
    const char* path;
    bool loops;
};

// Indexed by GameSoundId.
constexpr std::array<SoundFile, kGameSoundCount> kFiles = {{
    {"sounds/move1.ogg", false},
    {"sounds/move2.ogg", false},
    {"sounds/move3.ogg", false},
    {"sounds/move4.ogg", false},
    {"sounds/move5.ogg", false},
    {"sounds/camelcrash.ogg", false},
    {"sounds/wolfattack.ogg", false},
    {"sounds/amb.ogg", true},
    {"sounds/pm.ogg", true},
    {"sounds/itemget.ogg", false},
    {"sounds/enditem.ogg", false},
    {"sounds/welcome.ogg", false},
    {"sounds/camelbeep.ogg", true},
}};

const SoundFile& file_of(GameSoundId id) { return kFiles[static_cast<std::size_t>(id)]; }

}  // namespace

Status GameSounds::load_one(GameSoundId id) {
    const SoundFile& file = file_of(id);
    auto buffer = audio::Buffer::from_file(device_, file.path);
    if (!buffer) return buffer.error();
    auto source = audio::Source::create(device_);
    if (!source) return source.error();
    if (Status st = source->attach(*buffer); !st) return st;
    // A sound that will not loop still plays, once each time.
    if (file.loops) (void)source->set_looping(true);
    slot(id) = Slot{std::move(*buffer), std::move(*source)};
    return Status::success();
}

Status GameSounds::load() {
    for (GameSoundId id : kLoadOrder) {
        if (Status st = load_one(id); !st) {
            release();  // the ones loaded so far
            return st;
        }
    }
    const std::string beep = file_of(GameSoundId::camel_ahead_sound).path;
    std::error_code ec;
    if (!std::filesystem::exists(beep, ec)) {
        std::cout << "Erro: Arquivo de som " << beep << " não encontrado!" << std::endl;
    } else if (Status st = load_one(GameSoundId::camel_ahead_sound); !st) {
        std::cout << "Erro ao carregar " << beep << ": " << st.error().message << std::endl;
    }
    return Status::success();
}

// Failures of the calls below are skipped without a word: a game sound that
// can't be played, paused, stopped or turned down leaves the game as it is.
void GameSounds::play(GameSoundId id) {
    if (has(id)) (void)slot(id).source.play();
}

void GameSounds::stop(GameSoundId id) {
    if (has(id)) (void)slot(id).source.stop();
}

void GameSounds::pause(GameSoundId id) {
    if (has(id)) (void)slot(id).source.pause();
}

bool GameSounds::is_paused(GameSoundId id) const {
    auto st = slot(id).source.state();
    return st && *st == audio::SourceState::paused;
}

void GameSounds::set_gain(GameSoundId id, double gain) {
    if (has(id)) (void)slot(id).source.set_gain(gain);
}

void GameSounds::set_gain(double gain) {
    for (std::size_t i = 0; i < kGameSoundCount; ++i) set_gain(static_cast<GameSoundId>(i), gain);
}

void GameSounds::release() {
    for (GameSoundId id : kEndOrder) {
        Slot& s = slot(id);
        (void)s.source.release();  // stops it first
        (void)s.buffer.release();
    }
}

void apply_openal_volume(GameSounds& sounds, double volume) {
    sounds.set_gain(std::clamp(volume, 0.0, 1.0));
}

void fade_out_sounds(Clock& clock, GameSounds& sounds, double duration) {
    // Each sound fades from the gain the player set, never from full volume.
    std::vector<std::pair<GameSoundId, std::optional<double>>> start;
    for (GameSoundId id : kEndOrder) {
        if (!sounds.has(id)) continue;
        auto gain = sounds.source(id).gain();
        start.emplace_back(id, gain ? std::optional<double>(*gain) : std::nullopt);
    }
    constexpr int kSteps = 20;
    for (int i = 0; i <= kSteps; ++i) {
        const double factor = 1.0 - static_cast<double>(i) / kSteps;
        for (const auto& [id, gain] : start)
            if (gain) sounds.set_gain(id, *gain * factor);
        clock.sleep(duration / kSteps);
    }
    for (const auto& [id, gain] : start) sounds.stop(id);
}

void cleanup_game_audio(GameSounds& sounds, SoundManager& pool) {
    sounds.release();
    // The pool prints what it could not release; the game goes on.
    (void)pool.cleanup();
}

}  // namespace ds
