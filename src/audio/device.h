#pragma once
// The OpenAL device and context: opened by the first sound that is decoded,
// closed by shutdown (or the game's window-close end).
#include <cstddef>

#include "core/result.h"

namespace ds::audio {

/// Opens the default device and a context (made current) if not open yet.
Status ensure_device();
/// True while the device is open.
bool device_open();
/// Sources made through the owners and not yet deleted.
std::size_t live_source_count();
/// Buffers made through the owners and not yet deleted.
std::size_t live_buffer_count();
/// Releases every source and buffer still alive, destroys the context and
/// closes the device. Harmless when nothing is open.
Status shutdown_openal();

}  // namespace ds::audio
