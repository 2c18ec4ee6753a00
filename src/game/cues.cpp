#include "game/cues.h"

#include "game/sound_manager.h"

namespace ds {

std::string cue_file(rules::EntityKind kind, int sound) {
    switch (kind) {
        case rules::EntityKind::camel:
            return "sounds/camel.ogg";
        case rules::EntityKind::wolf:
            return "sounds/wolfnoise" + std::to_string(sound + 1) + ".ogg";
        case rules::EntityKind::item:
            return "sounds/item.ogg";
    }
    return {};
}

void play_cue(SoundManager& pool, const rules::Cue& cue) {
    // Nothing to do when the pool is full or the file fails: the pool says
    // what went wrong, and the entity's cue time has moved either way.
    pool.play_spatial(cue_file(cue.kind, cue.sound), cue.position, cue.gain, cue.pitch, false);
}

Status place_field_listener(audio::Device& device) {
    return audio::set_listener(device, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0});
}

}  // namespace ds
