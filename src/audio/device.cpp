#include "audio/device.h"

#include <set>

#include <AL/alc.h>

#include "audio/live_names.h"

namespace ds::audio {
namespace {

// The program has one OpenAL device; this is that one place.
struct DeviceState {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::uint64_t epoch = 0;
    std::set<ALuint> sources;
    std::set<ALuint> buffers;
};

DeviceState& state() {
    static DeviceState s;
    return s;
}

}  // namespace

namespace detail {

std::uint64_t device_epoch() { return state().epoch; }
void register_source(ALuint name) { state().sources.insert(name); }
void unregister_source(ALuint name) { state().sources.erase(name); }
void register_buffer(ALuint name) { state().buffers.insert(name); }
void unregister_buffer(ALuint name) { state().buffers.erase(name); }

bool source_alive(ALuint name, std::uint64_t epoch) {
    const auto& s = state();
    return name != 0 && s.device != nullptr && epoch == s.epoch && s.sources.count(name) != 0;
}

bool buffer_alive(ALuint name, std::uint64_t epoch) {
    const auto& s = state();
    return name != 0 && s.device != nullptr && epoch == s.epoch && s.buffers.count(name) != 0;
}

}  // namespace detail

Status ensure_device() {
    auto& s = state();
    if (s.device != nullptr) return Status::success();
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr) return fail("cannot open the default audio device");
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (context == nullptr) {
        alcCloseDevice(device);
        return fail("cannot create an OpenAL context");
    }
    if (alcMakeContextCurrent(context) == ALC_FALSE) {
        alcDestroyContext(context);
        alcCloseDevice(device);
        return fail("cannot make the OpenAL context current");
    }
    s.device = device;
    s.context = context;
    ++s.epoch;
    return Status::success();
}

bool device_open() { return state().device != nullptr; }
std::size_t live_source_count() { return state().sources.size(); }
std::size_t live_buffer_count() { return state().buffers.size(); }

Status shutdown_openal() {
    auto& s = state();
    if (s.device == nullptr) return Status::success();
    // Sources before buffers: a buffer still attached to a source can't be deleted.
    for (ALuint name : s.sources) {
        alSourceStop(name);
        alSourcei(name, AL_BUFFER, 0);
        alDeleteSources(1, &name);
    }
    for (ALuint name : s.buffers) alDeleteBuffers(1, &name);
    s.sources.clear();
    s.buffers.clear();
    alGetError();  // nothing left to report a failure to

    alcMakeContextCurrent(nullptr);
    alcDestroyContext(s.context);
    const bool closed = alcCloseDevice(s.device) == ALC_TRUE;
    s.context = nullptr;
    s.device = nullptr;
    if (!closed) return fail("the audio device did not close cleanly");
    return Status::success();
}

}  // namespace ds::audio
