#pragma once
// Where the rules' cues meet OpenAL: the cue files and the listener.
//
// The field maps onto OpenAL's space with the listener at the origin, facing
// +y with +z up: +x is then heard on the right and +y in front, as growing x
// is to the player's right and growing y ahead. The rules place each cue by
// its direction from the player (game/rules/entities.h), so the player is
// always where the listener stands.
#include <string>

#include "audio/device.h"
#include "game/rules/entities.h"

namespace ds {

class SoundManager;

/// The file a cue plays: "sounds/camel.ogg", "sounds/wolfnoise{1-5}.ogg" or
/// "sounds/item.ogg".
std::string cue_file(rules::EntityKind kind, int sound = 0);

/// Hands the cue to the pool, not looping; a full pool drops it.
void play_cue(SoundManager& pool, const rules::Cue& cue);

/// Places the listener by the convention above.
Status place_field_listener(audio::Device& device);

}  // namespace ds
