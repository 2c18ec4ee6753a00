#pragma once
// Bookkeeping shared by the device and the owners: which source and buffer
// names are alive, and which opening of the device they belong to.
#include <cstdint>

#include <AL/al.h>

namespace ds::audio::detail {

/// Counts openings of the device; 0 while none has happened.
std::uint64_t device_epoch();

void register_source(ALuint name);
void unregister_source(ALuint name);
void register_buffer(ALuint name);
void unregister_buffer(ALuint name);

/// True when a name made under `epoch` still refers to a live OpenAL object.
bool source_alive(ALuint name, std::uint64_t epoch);
bool buffer_alive(ALuint name, std::uint64_t epoch);

}  // namespace ds::audio::detail
