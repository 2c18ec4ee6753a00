#pragma once
// The game's own sounds: one buffer and one source each, indexed by name,
// with the orders in which they are loaded, faded and paused.
#include <array>
#include <cstddef>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "core/clock.h"
#include "core/result.h"
#include "settings/savedata.h"

namespace ds {

class SoundManager;

enum class GameSoundId : std::size_t {
    move1,
    move2,
    move3,
    move4,
    move5,
    camel_crash,
    wolf_crash,
    amb_sound,
    pause_sound,
    item_get_sound,
    end_item_sound,
    welcome_sound,
    camel_ahead_sound,  ///< optional: the game goes on without it
    count
};

inline constexpr std::size_t kGameSoundCount = static_cast<std::size_t>(GameSoundId::count);

/// The five step sounds, the step event's `step_sound` indexing them.
inline constexpr std::array<GameSoundId, 5> kMoveSounds = {GameSoundId::move1, GameSoundId::move2,
                                                           GameSoundId::move3, GameSoundId::move4,
                                                           GameSoundId::move5};

/// The order of loading; the camel-ahead beep follows on its own terms.
inline constexpr std::array<GameSoundId, 12> kLoadOrder = {
    GameSoundId::move1,          GameSoundId::move2,          GameSoundId::move3,
    GameSoundId::move4,          GameSoundId::move5,          GameSoundId::camel_crash,
    GameSoundId::wolf_crash,     GameSoundId::amb_sound,      GameSoundId::pause_sound,
    GameSoundId::item_get_sound, GameSoundId::end_item_sound, GameSoundId::welcome_sound};

/// The end list: the order in which the ends fade and release the sounds.
inline constexpr std::array<GameSoundId, 13> kEndOrder = {
    GameSoundId::amb_sound,      GameSoundId::camel_ahead_sound,
    GameSoundId::camel_crash,    GameSoundId::wolf_crash,
    GameSoundId::pause_sound,    GameSoundId::item_get_sound,
    GameSoundId::end_item_sound, GameSoundId::welcome_sound,
    GameSoundId::move1,          GameSoundId::move2,
    GameSoundId::move3,          GameSoundId::move4,
    GameSoundId::move5};

/// What a pause holds (when playing) and its end resumes (when paused);
/// the ambience, first, is played again whatever its state.
inline constexpr std::array<GameSoundId, 7> kHeldByPause = {
    GameSoundId::amb_sound, GameSoundId::camel_ahead_sound,
    GameSoundId::move1,     GameSoundId::move2,
    GameSoundId::move3,     GameSoundId::move4,
    GameSoundId::move5};

class GameSounds {
public:
    /// Nothing is loaded yet; `device` must outlive the sounds.
    explicit GameSounds(audio::Device& device) : device_(device) {}

    /// Loads the sounds in load order, then the camel-ahead beep: a missing
    /// or broken beep prints its line and is left out. Any other failure
    /// releases what was loaded and is returned.
    Status load();

    /// Loaded and not yet released.
    bool has(GameSoundId id) const { return slot(id).source.name() != 0; }
    /// Plays (from the start, or on from a pause); nothing when absent.
    void play(GameSoundId id);
    void stop(GameSoundId id);
    void pause(GameSoundId id);
    bool is_playing(GameSoundId id) const { return slot(id).source.is_playing(); }
    bool is_paused(GameSoundId id) const;
    /// The gain of one sound, or of every present sound; a sound that
    /// refuses it is skipped.
    void set_gain(GameSoundId id, double gain);
    void set_gain(double gain);

    /// The source of a sound (empty when absent), for what reads its state.
    const audio::Source& source(GameSoundId id) const { return slot(id).source; }

    /// Stops and releases every present sound once, in end order.
    void release();

private:
    struct Slot {
        audio::Buffer buffer;
        audio::Source source;
    };
    Slot& slot(GameSoundId id) { return slots_[static_cast<std::size_t>(id)]; }
    const Slot& slot(GameSoundId id) const { return slots_[static_cast<std::size_t>(id)]; }
    Status load_one(GameSoundId id);

    audio::Device& device_;
    std::array<Slot, kGameSoundCount> slots_;
};

/// Sets the volume (clamped to 0 to 1) as the gain of every present sound.
void apply_openal_volume(GameSounds& sounds, double volume);

/// Fades the present sounds of the end list from the gain each has to silence
/// in 21 rounds of duration/20, then stops them all.
void fade_out_sounds(Clock& clock, GameSounds& sounds, double duration = 1.0);

/// The teardown: stops and releases every present sound once, then empties
/// the spatial pool (its device stays open).
void cleanup_game_audio(GameSounds& sounds, SoundManager& pool);

}  // namespace ds
