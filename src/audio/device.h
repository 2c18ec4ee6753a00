#pragma once
// The OpenAL device and its one context. The program makes one Device and
// hands it down; the device opens with the first sound that needs it and
// closes at shutdown (or at the game's window-close end). Every source and
// buffer is made from it and must be gone before it closes, as OpenAL's own
// objects belong to their context and device.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "core/result.h"

namespace ds::audio {

class Device {
public:
    /// Does no OpenAL work: the device opens on first use.
    Device();
    /// Closes the device if it is still open.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// Opens the default device and a context without attributes, made
    /// current, unless they are open already.
    Status open();
    bool is_open() const;
    /// Destroys the context and closes the device; harmless when closed.
    /// Refused, with the device left open, while a source or buffer made
    /// from it is still alive, since its name could be handed out again.
    Status close();

    /// Sources and buffers made from this device and not yet released.
    std::size_t live_sources() const { return live_sources_; }
    std::size_t live_buffers() const { return live_buffers_; }

    /// Asks for HRTF (3D sound for headphones) or plain stereo panning, kept
    /// for every later open. An open device is reset in place (sources and
    /// buffers keep playing, nothing is reopened); a closed one is opened
    /// when HRTF is asked for, so that the answer is known. True when HRTF
    /// is what the device now renders with.
    Result<bool> set_hrtf(bool wanted);
    /// Whether the open device renders with HRTF now.
    bool hrtf_active() const;
    /// The name of the HRTF data in use; empty when none.
    std::string hrtf_name() const;

    /// True while the device's mixing is paused: from the release of its last
    /// source until a source plays again. The device and context stay open.
    bool resting() const { return resting_; }

private:
    friend class Source;
    friend class Buffer;
    struct Native;  // the ALC handles, with their deleters
    /// Pauses the mixing (ALC_SOFT_pause_device), where the device can.
    void rest();
    /// Resumes the mixing; a source calls it before it plays.
    void wake();
    void source_released();
    std::unique_ptr<Native> native_;
    std::size_t live_sources_ = 0;
    std::size_t live_buffers_ = 0;
    bool resting_ = false;
    bool hrtf_wanted_ = false;
};

/// x, y, z in OpenAL's space.
using Vec3 = std::array<double, 3>;

/// Places the listener of the device's context at `position`, facing `at`
/// with `up` overhead; opens the device if needed.
Status set_listener(Device& device, const Vec3& position, const Vec3& at, const Vec3& up);

}  // namespace ds::audio
