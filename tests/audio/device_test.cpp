#include "audio/device.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/al_handles.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds::audio {
namespace {

Pcm silence(std::size_t frames) { return {1, 22050, std::vector<std::int16_t>(frames, 0)}; }

TEST(Device, OpeningAndClosingTwiceIsHarmless) {
    Device device;
    EXPECT_FALSE(device.is_open());  // made without opening anything
    EXPECT_TRUE(device.close());
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.open());
    EXPECT_TRUE(device.is_open());
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.is_open());
    EXPECT_TRUE(device.close());
    ASSERT_TRUE(device.open());
    EXPECT_TRUE(device.close());
}

TEST(Device, FirstBufferOpensTheDevice) {
    Device device;
    auto buf = Buffer::from_pcm(device, silence(2205));
    ASSERT_TRUE(buf) << buf.error().message;
    EXPECT_TRUE(device.is_open());
    EXPECT_NE(buf->name(), 0u);
    EXPECT_EQ(device.live_buffers(), 1u);
}

// A name is never handed out again while an owner holds it: the device will
// not close under a live source or buffer, and an owner released before the
// device closed leaves the objects of a later opening alone.
TEST(Device, DoesNotCloseUnderLiveOwnersAndOldOwnersLeaveNewObjectsAlone) {
    test::TempCwd cwd;
    test::write_tone_ogg("t.ogg", 440.0, 2.0);
    Device device;
    auto buf = Buffer::from_file(device, "t.ogg");
    ASSERT_TRUE(buf) << buf.error().message;
    auto src = Source::create(device);
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->attach(*buf));
    ASSERT_TRUE(src->play());

    const Status refused = device.close();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "1 sources and 1 buffers are still alive");
    EXPECT_TRUE(device.is_open());
    EXPECT_TRUE(src->is_playing());

    ASSERT_TRUE(src->release());
    ASSERT_TRUE(buf->release());
    EXPECT_EQ(device.live_sources(), 0u);
    EXPECT_EQ(device.live_buffers(), 0u);
    EXPECT_FALSE(src->play());
    EXPECT_FALSE(src->state());
    ASSERT_TRUE(device.close());

    // A new opening may hand out the same names again; the old owners must
    // not delete the new objects when they go.
    auto buf2 = Buffer::from_pcm(device, silence(100));
    auto src2 = Source::create(device);
    ASSERT_TRUE(buf2 && src2);
    *src = Source{};
    *buf = Buffer{};
    EXPECT_EQ(alIsSource(src2->name()), AL_TRUE);
    EXPECT_EQ(alIsBuffer(buf2->name()), AL_TRUE);
}

// Whether OpenAL Soft's device clock, the time it has mixed, moves on.
bool mixing() {
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    auto get =
        reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    if (get == nullptr) return false;
    ALCint64SOFT before = 0, after = 0;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &after);
    return after > before;
}

// Between games no source is left: the mixer rests and the device stays
// open; a new source may be made and set up while it rests, and its play
// brings the mixing back before it sounds.
TEST(Device, MixingRestsWhileNoSourceIsLeftAndResumesToPlay) {
    Device device;
    auto buf = Buffer::from_pcm(device, silence(22050));
    ASSERT_TRUE(buf);
    auto first = Source::create(device);
    ASSERT_TRUE(first && first->attach(*buf) && first->set_looping(true) && first->play());
    auto second = Source::create(device);
    ASSERT_TRUE(second && second->attach(*buf) && second->play());
    EXPECT_FALSE(device.resting());
    EXPECT_TRUE(mixing());

    ASSERT_TRUE(first->release());
    EXPECT_FALSE(device.resting());  // one is left
    ASSERT_TRUE(second->release());
    EXPECT_TRUE(device.resting());
    EXPECT_TRUE(device.is_open());
    EXPECT_FALSE(mixing());

    auto again = Source::create(device);
    ASSERT_TRUE(again && again->attach(*buf) && again->set_looping(true));
    EXPECT_TRUE(device.resting());
    ASSERT_TRUE(again->play());
    EXPECT_FALSE(device.resting());
    EXPECT_TRUE(again->is_playing());
    EXPECT_TRUE(mixing());

    ASSERT_TRUE(again->release());
    ASSERT_TRUE(buf->release());
    ASSERT_TRUE(device.close());
    EXPECT_FALSE(device.resting());
}

TEST(Source, OperationsReadBackAndOwnersMove) {
    Device device;
    auto buf = Buffer::from_pcm(device, silence(22050));
    ASSERT_TRUE(buf);
    auto made = Source::create(device);
    ASSERT_TRUE(made);
    Source src = std::move(*made);
    EXPECT_EQ(made->name(), 0u);
    EXPECT_EQ(device.live_sources(), 1u);
    ASSERT_TRUE(src.attach(*buf));
    EXPECT_EQ(*src.looping(), false);
    ASSERT_TRUE(src.set_gain(0.25));
    ASSERT_TRUE(src.set_pitch(0.5));
    ASSERT_TRUE(src.set_position(1, 2, 3));
    ASSERT_TRUE(src.set_looping(true));
    EXPECT_DOUBLE_EQ(*src.gain(), 0.25);
    EXPECT_DOUBLE_EQ(*src.pitch(), 0.5);
    EXPECT_EQ(*src.position(), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(*src.looping(), true);
    EXPECT_EQ(*src.state(), SourceState::initial);
    EXPECT_FALSE(src.is_playing());
    ASSERT_TRUE(src.play());
    EXPECT_EQ(*src.state(), SourceState::playing);
    EXPECT_TRUE(src.is_playing());
    ASSERT_TRUE(src.pause());
    EXPECT_EQ(*src.state(), SourceState::paused);
    EXPECT_FALSE(src.is_playing());
    ASSERT_TRUE(src.set_looping(false));
    EXPECT_EQ(*src.looping(), false);

    EXPECT_FALSE(src.set_gain(-1.0));  // OpenAL refuses a negative gain

    const Name name = src.name();
    EXPECT_TRUE(src.release());
    EXPECT_EQ(alIsSource(name), AL_FALSE);
    EXPECT_EQ(device.live_sources(), 0u);
    EXPECT_FALSE(src.play());
    EXPECT_FALSE(src.is_playing());
    EXPECT_TRUE(src.release());  // a second release does nothing
}

TEST(Listener, IsPlacedAndTurned) {
    Device device;
    ASSERT_TRUE(set_listener(device, {1, 2, 3}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_TRUE(device.is_open());
    ALfloat position[3] = {}, orientation[6] = {};
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_ORIENTATION, orientation);
    const ALfloat want_position[3] = {1, 2, 3}, want_orientation[6] = {0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(position[i], want_position[i]) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(orientation[i], want_orientation[i]) << i;
}

}  // namespace
}  // namespace ds::audio
