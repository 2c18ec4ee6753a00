#include "audio/device.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <array>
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
    // ALC_SOFT_pause_device, when the device has it.
    LPALCDEVICEPAUSESOFT pause = nullptr;
    LPALCDEVICERESUMESOFT resume = nullptr;
    // ALC_SOFT_HRTF, when the device has it.
    LPALCRESETDEVICESOFT reset = nullptr;
};

namespace {

// The context's attributes: HRTF asked for or refused outright, so that a
// device that guesses headphones does not switch it on behind the setting.
std::array<ALCint, 3> hrtf_attributes(bool wanted) {
    return {ALC_HRTF_SOFT, wanted ? ALC_TRUE : ALC_FALSE, 0};
}

bool has_hrtf_extension(ALCdevice* device) {
    return alcIsExtensionPresent(device, "ALC_SOFT_HRTF") == ALC_TRUE;
}

}  // namespace

Device::Device() = default;

Device::~Device() { (void)close(); }

bool Device::is_open() const { return native_ != nullptr; }

Status Device::open() {
    if (native_) return Status::success();
    auto native = std::make_unique<Native>();
    native->device.reset(alcOpenDevice(nullptr));
    if (!native->device) return fail("cannot open the default audio device");
    const bool hrtf = has_hrtf_extension(native->device.get());
    const auto attributes = hrtf_attributes(hrtf_wanted_);
    native->context.reset(
        alcCreateContext(native->device.get(), hrtf ? attributes.data() : nullptr));
    if (!native->context) return fail("cannot create an OpenAL context");
    if (alcMakeContextCurrent(native->context.get()) == ALC_FALSE)
        return fail("cannot make the OpenAL context current");
    ALCdevice* device = native->device.get();
    if (alcIsExtensionPresent(device, "ALC_SOFT_pause_device") == ALC_TRUE) {
        native->pause =
            reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device, "alcDevicePauseSOFT"));
        native->resume = reinterpret_cast<LPALCDEVICERESUMESOFT>(
            alcGetProcAddress(device, "alcDeviceResumeSOFT"));
        if (native->pause == nullptr || native->resume == nullptr)
            native->pause = native->resume = nullptr;
    }
    if (hrtf)
        native->reset =
            reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
    native_ = std::move(native);
    resting_ = false;
    return Status::success();
}

Result<bool> Device::set_hrtf(bool wanted) {
    const bool changed = wanted != hrtf_wanted_;
    hrtf_wanted_ = wanted;
    if (!native_) {
        if (!wanted) return false;
        if (Status s = open(); !s) return s.error();
        if (live_sources_ == 0) rest();  // opened only to ask: nothing plays yet
        return hrtf_active();
    }
    if (!changed || native_->reset == nullptr) return hrtf_active();
    ALCdevice* device = native_->device.get();
    const auto attributes = hrtf_attributes(wanted);
    alcGetError(device);
    // A paused device stays paused through a reset, and its sources and
    // buffers are kept.
    if (native_->reset(device, attributes.data()) == ALC_FALSE)
        return fail("the audio device could not be reset for HRTF");
    return hrtf_active();
}

bool Device::hrtf_active() const {
    if (!native_) return false;
    ALCdevice* device = native_->device.get();
    if (!has_hrtf_extension(device)) return false;
    ALCint on = ALC_FALSE;
    alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &on);
    return on == ALC_TRUE;
}

std::string Device::hrtf_name() const {
    if (!hrtf_active()) return {};
    const ALCchar* name = alcGetString(native_->device.get(), ALC_HRTF_SPECIFIER_SOFT);
    return name != nullptr ? name : "";
}

// Between games no source exists, yet the mixer would go on rendering
// silence on its own thread; paused, the thread stops until the next play.
void Device::rest() {
    if (!native_ || resting_ || native_->pause == nullptr) return;
    native_->pause(native_->device.get());
    resting_ = alcGetError(native_->device.get()) == ALC_NO_ERROR;
}

void Device::wake() {
    if (!native_ || !resting_) return;
    native_->resume(native_->device.get());
    // Should the resume fail, the device is as good as paused: mark it
    // awake anyway, as nothing else could bring the mixing back.
    (void)alcGetError(native_->device.get());
    resting_ = false;
}

void Device::source_released() {
    if (--live_sources_ == 0) rest();
}

Status Device::close() {
    if (!native_) return Status::success();
    if (live_sources_ != 0 || live_buffers_ != 0)
        return fail(std::to_string(live_sources_) + " sources and " +
                    std::to_string(live_buffers_) + " buffers are still alive");
    std::unique_ptr<Native> native = std::move(native_);
    resting_ = false;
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
