#include "audio/device.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <string>

namespace ds::audio {

struct Device::Native {
    struct CloseDevice {
        void operator()(ALCdevice* d) const { alcCloseDevice(d); }
    };
    struct DestroyContext {
        void operator()(ALCcontext* c) const {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(c);
        }
    };
    // Declared in this order so the context goes before its device.
    std::unique_ptr<ALCdevice, CloseDevice> device;
    std::unique_ptr<ALCcontext, DestroyContext> context;
};

Device::Device() = default;

Device::~Device() { (void)close(); }

bool Device::is_open() const { return native_ != nullptr; }

Status Device::open() {
    if (native_) return Status::success();
    auto native = std::make_unique<Native>();
    native->device.reset(alcOpenDevice(nullptr));
    if (!native->device) return fail("cannot open the default audio device");
    native->context.reset(alcCreateContext(native->device.get(), nullptr));
    if (!native->context) return fail("cannot create an OpenAL context");
    if (alcMakeContextCurrent(native->context.get()) == ALC_FALSE)
        return fail("cannot make the OpenAL context current");
    native_ = std::move(native);
    return Status::success();
}

Status Device::close() {
    if (!native_) return Status::success();
    if (live_sources_ != 0 || live_buffers_ != 0)
        return fail(std::to_string(live_sources_) + " sources and " +
                    std::to_string(live_buffers_) + " buffers are still alive");
    std::unique_ptr<Native> native = std::move(native_);
    ALCdevice* device = native->device.get();
    std::string errors;
    const auto note = [&](const char* what) {
        if (!errors.empty()) errors += "; ";
        errors += what;
    };
    alcGetError(device);  // ALC, too, keeps an error until it is read
    if (alcMakeContextCurrent(nullptr) == ALC_FALSE)
        note("the OpenAL context could not be released");
    alcDestroyContext(native->context.release());
    if (alcGetError(device) != ALC_NO_ERROR) note("the OpenAL context could not be destroyed");
    if (alcCloseDevice(native->device.release()) == ALC_FALSE)
        note("the audio device did not close cleanly");
    if (!errors.empty()) return fail(errors);
    return Status::success();
}

Status set_listener(Device& device, const Vec3& position, const Vec3& at, const Vec3& up) {
    if (Status s = device.open(); !s) return s;
    alGetError();
    alListener3f(AL_POSITION, static_cast<ALfloat>(position[0]), static_cast<ALfloat>(position[1]),
                 static_cast<ALfloat>(position[2]));
    const ALfloat orientation[6] = {static_cast<ALfloat>(at[0]), static_cast<ALfloat>(at[1]),
                                    static_cast<ALfloat>(at[2]), static_cast<ALfloat>(up[0]),
                                    static_cast<ALfloat>(up[1]), static_cast<ALfloat>(up[2])};
    alListenerfv(AL_ORIENTATION, orientation);
    if (alGetError() != AL_NO_ERROR) return fail("the OpenAL listener could not be placed");
    return Status::success();
}

}  // namespace ds::audio
