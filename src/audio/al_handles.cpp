#include "audio/al_handles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

namespace ds::audio {
namespace {

// OpenAL keeps the first error since the last query, so clear before a call
// and read once after it.
Status al_check(const char* what) {
    const ALenum err = alGetError();
    if (err == AL_NO_ERROR) return Status::success();
    const ALchar* text = alGetString(err);
    return fail(std::string(what) + ": " +
                (text != nullptr ? std::string(text) : "OpenAL error " + std::to_string(err)));
}

// libvorbisfile reads through these from a file held in memory, so the path
// is opened by the standard library (which handles wide paths on Windows).
struct MemoryFile {
    std::string bytes;
    std::size_t pos = 0;
};

std::size_t mem_read(void* ptr, std::size_t size, std::size_t count, void* source) {
    auto* f = static_cast<MemoryFile*>(source);
    if (size == 0) return 0;
    const std::size_t n = std::min(count, (f->bytes.size() - f->pos) / size);
    std::memcpy(ptr, f->bytes.data() + f->pos, n * size);
    f->pos += n * size;
    return n;
}

int mem_seek(void* source, ogg_int64_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(f->pos);
    else if (whence == SEEK_END)
        base = static_cast<ogg_int64_t>(f->bytes.size());
    const ogg_int64_t to = base + offset;
    if (to < 0 || to > static_cast<ogg_int64_t>(f->bytes.size())) return -1;
    f->pos = static_cast<std::size_t>(to);
    return 0;
}

long mem_tell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->pos); }

std::string vorbis_error(int code) {
    switch (code) {
        case OV_ENOTVORBIS:
            return "not an Ogg Vorbis file";
        case OV_EBADHEADER:
            return "bad Vorbis header";
        case OV_EVERSION:
            return "unsupported Vorbis version";
        case OV_EREAD:
            return "read error";
        case OV_EFAULT:
            return "decoder fault";
        case OV_EBADLINK:
            return "damaged Ogg stream";
        default:
            return "cannot decode (error " + std::to_string(code) + ")";
    }
}

}  // namespace

Result<Pcm> decode_ogg(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    MemoryFile file{std::string(std::istreambuf_iterator<char>(in), {}), 0};
    if (in.bad()) return fail("cannot read " + path.string());

    const ov_callbacks callbacks{mem_read, mem_seek, nullptr, mem_tell};
    OggVorbis_File vf;
    if (int rc = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks); rc != 0)
        return fail(path.string() + ": " + vorbis_error(rc));

    Pcm pcm;
    const vorbis_info* info = ov_info(&vf, -1);
    pcm.channels = info->channels;
    pcm.sample_rate = static_cast<int>(info->rate);
    std::string error;
    if (pcm.channels != 1 && pcm.channels != 2)
        error = std::to_string(pcm.channels) + " channels (only mono and stereo play)";

    char chunk[16384];
    int section = 0;
    while (error.empty()) {
        const long n = ov_read(&vf, chunk, sizeof chunk, 0 /*little endian*/, 2, 1, &section);
        if (n == 0) break;
        if (n == OV_HOLE) continue;  // a gap in the data: go on with what follows
        if (n < 0) {
            error = vorbis_error(static_cast<int>(n));
            break;
        }
        const vorbis_info* now = ov_info(&vf, section);
        if (now->channels != pcm.channels || now->rate != pcm.sample_rate) {
            error = "the format changes inside the file";
            break;
        }
        const std::size_t old = pcm.samples.size();
        pcm.samples.resize(old + static_cast<std::size_t>(n) / 2);
        std::memcpy(pcm.samples.data() + old, chunk, static_cast<std::size_t>(n));
    }
    ov_clear(&vf);
    if (!error.empty()) return fail(path.string() + ": " + error);
    return pcm;
}

namespace {

static_assert(std::is_same_v<Name, ALuint>);

Status empty_owner() { return fail("the source does not exist"); }

// One checked call on a source that exists.
template <typename Call>
Status source_call(Name name, const char* what, Call call) {
    if (name == 0) return empty_owner();
    alGetError();
    call();
    return al_check(what);
}

// One checked query on a source that exists.
template <typename T, typename Query>
Result<T> source_query(Name name, const char* what, Query query) {
    T value{};
    if (Status s = source_call(name, what, [&] { query(value); }); !s) return s.error();
    return value;
}

}  // namespace

// ---- Buffer ----

Buffer::Buffer(Buffer&& o) noexcept
    : device_(std::exchange(o.device_, nullptr)), name_(std::exchange(o.name_, 0)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
    if (this != &o) {
        (void)release();
        device_ = std::exchange(o.device_, nullptr);
        name_ = std::exchange(o.name_, 0);
    }
    return *this;
}

Result<Buffer> Buffer::from_pcm(Device& device, const Pcm& pcm) {
    if (pcm.channels != 1 && pcm.channels != 2) return fail("only mono and stereo sounds play");
    if (pcm.sample_rate <= 0) return fail("bad sample rate");
    if (Status s = device.open(); !s) return s.error();
    alGetError();
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (Status s = al_check("alGenBuffers"); !s) return s.error();
    Buffer b;
    b.device_ = &device;
    b.name_ = name;
    ++device.live_buffers_;
    alBufferData(b.name_, pcm.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                 pcm.samples.data(),
                 static_cast<ALsizei>(pcm.samples.size() * sizeof(std::int16_t)), pcm.sample_rate);
    if (Status s = al_check("alBufferData"); !s) return s.error();
    return b;
}

Result<Buffer> Buffer::from_file(Device& device, const std::filesystem::path& path) {
    auto pcm = decode_ogg(path);
    if (!pcm) return pcm.error();
    return from_pcm(device, *pcm);
}

Status Buffer::release() {
    if (name_ == 0) return Status::success();
    const ALuint name = std::exchange(name_, 0);
    --std::exchange(device_, nullptr)->live_buffers_;
    alGetError();
    alDeleteBuffers(1, &name);
    // A buffer still attached to a source outside the owners stays in
    // OpenAL until the device closes, which frees it.
    return al_check("alDeleteBuffers");
}

// ---- Source ----

Source::Source(Source&& o) noexcept
    : device_(std::exchange(o.device_, nullptr)), name_(std::exchange(o.name_, 0)) {}

Source& Source::operator=(Source&& o) noexcept {
    if (this != &o) {
        (void)release();
        device_ = std::exchange(o.device_, nullptr);
        name_ = std::exchange(o.name_, 0);
    }
    return *this;
}

Result<Source> Source::create(Device& device) {
    if (Status s = device.open(); !s) return s.error();
    alGetError();
    ALuint name = 0;
    alGenSources(1, &name);
    if (Status s = al_check("alGenSources"); !s) return s.error();
    Source src;
    src.device_ = &device;
    src.name_ = name;
    ++device.live_sources_;
    return src;
}

Status Source::attach(const Buffer& buffer) {
    return source_call(name_, "alSourcei(AL_BUFFER)",
                       [&] { alSourcei(name_, AL_BUFFER, static_cast<ALint>(buffer.name())); });
}

Status Source::detach() {
    return source_call(name_, "alSourcei(AL_BUFFER)", [&] { alSourcei(name_, AL_BUFFER, 0); });
}

Status Source::set_gain(double gain) {
    return source_call(name_, "alSourcef(AL_GAIN)",
                       [&] { alSourcef(name_, AL_GAIN, static_cast<ALfloat>(gain)); });
}

Status Source::set_pitch(double pitch) {
    return source_call(name_, "alSourcef(AL_PITCH)",
                       [&] { alSourcef(name_, AL_PITCH, static_cast<ALfloat>(pitch)); });
}

Status Source::set_position(double x, double y, double z) {
    return source_call(name_, "alSource3f(AL_POSITION)", [&] {
        alSource3f(name_, AL_POSITION, static_cast<ALfloat>(x), static_cast<ALfloat>(y),
                   static_cast<ALfloat>(z));
    });
}

Status Source::set_looping(bool looping) {
    return source_call(name_, "alSourcei(AL_LOOPING)",
                       [&] { alSourcei(name_, AL_LOOPING, looping ? AL_TRUE : AL_FALSE); });
}

Status Source::play() {
    if (device_ != nullptr) device_->wake();
    return source_call(name_, "alSourcePlay", [&] { alSourcePlay(name_); });
}

Status Source::pause() {
    return source_call(name_, "alSourcePause", [&] { alSourcePause(name_); });
}

Status Source::stop() {
    return source_call(name_, "alSourceStop", [&] { alSourceStop(name_); });
}

Result<SourceState> Source::state() const {
    auto raw = source_query<ALint>(name_, "alGetSourcei(AL_SOURCE_STATE)",
                                   [&](ALint& v) { alGetSourcei(name_, AL_SOURCE_STATE, &v); });
    if (!raw) return raw.error();
    switch (*raw) {
        case AL_INITIAL:
            return SourceState::initial;
        case AL_PLAYING:
            return SourceState::playing;
        case AL_PAUSED:
            return SourceState::paused;
        case AL_STOPPED:
            return SourceState::stopped;
        default:
            return fail("unknown source state " + std::to_string(*raw));
    }
}

bool Source::is_playing() const {
    auto st = state();
    return st && *st == SourceState::playing;
}

Result<double> Source::gain() const {
    return source_query<double>(name_, "alGetSourcef(AL_GAIN)", [&](double& v) {
        ALfloat g = 0;
        alGetSourcef(name_, AL_GAIN, &g);
        v = g;
    });
}

Result<double> Source::pitch() const {
    return source_query<double>(name_, "alGetSourcef(AL_PITCH)", [&](double& v) {
        ALfloat p = 0;
        alGetSourcef(name_, AL_PITCH, &p);
        v = p;
    });
}

Result<std::array<double, 3>> Source::position() const {
    return source_query<std::array<double, 3>>(name_, "alGetSourcefv(AL_POSITION)",
                                               [&](std::array<double, 3>& v) {
                                                   ALfloat p[3] = {};
                                                   alGetSourcefv(name_, AL_POSITION, p);
                                                   v = {p[0], p[1], p[2]};
                                               });
}

Result<bool> Source::looping() const {
    return source_query<bool>(name_, "alGetSourcei(AL_LOOPING)", [&](bool& v) {
        ALint on = AL_FALSE;
        alGetSourcei(name_, AL_LOOPING, &on);
        v = on == AL_TRUE;
    });
}

Status Source::release() {
    if (name_ == 0) return Status::success();
    const ALuint name = std::exchange(name_, 0);
    Device* device = std::exchange(device_, nullptr);
    alGetError();
    alSourceStop(name);
    alSourcei(name, AL_BUFFER, 0);
    alDeleteSources(1, &name);
    Status deleted = al_check("alDeleteSources");
    device->source_released();
    return deleted;
}

}  // namespace ds::audio
