#include <gtest/gtest.h>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds::audio {
namespace {

TEST(Device, OpeningAndShuttingTwiceIsHarmless) {
    EXPECT_TRUE(shutdown_openal());  // nothing open yet
    ASSERT_TRUE(ensure_device());
    ASSERT_TRUE(ensure_device());
    EXPECT_TRUE(device_open());
    EXPECT_TRUE(shutdown_openal());
    EXPECT_FALSE(device_open());
    EXPECT_TRUE(shutdown_openal());
    ASSERT_TRUE(ensure_device());
    EXPECT_TRUE(shutdown_openal());
}

TEST(Device, FirstBufferOpensTheDevice) {
    ASSERT_TRUE(shutdown_openal());
    Pcm pcm{1, 22050, std::vector<std::int16_t>(2205, 0)};
    auto buf = Buffer::from_pcm(pcm);
    ASSERT_TRUE(buf) << buf.error().message;
    EXPECT_TRUE(device_open());
    EXPECT_NE(buf->name(), 0u);
    EXPECT_TRUE(shutdown_openal());
}

TEST(Device, ShutdownReleasesLiveOwnersAndTheyDoNothingAfterwards) {
    test::TempCwd cwd;
    test::write_tone_ogg("t.ogg", 440.0, 2.0);
    auto buf = Buffer::from_file("t.ogg");
    ASSERT_TRUE(buf) << buf.error().message;
    auto src = Source::create();
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->attach(*buf));
    ASSERT_TRUE(src->play());

    ASSERT_TRUE(shutdown_openal());
    EXPECT_FALSE(src->play());
    EXPECT_FALSE(src->state());

    // A new device may hand out the same names again; the old owners must
    // not delete the new objects when they go.
    ASSERT_TRUE(ensure_device());
    auto buf2 = Buffer::from_pcm({1, 22050, std::vector<std::int16_t>(100, 0)});
    auto src2 = Source::create();
    ASSERT_TRUE(buf2 && src2);
    *src = Source{};
    *buf = Buffer{};
    EXPECT_EQ(alIsSource(src2->name()), AL_TRUE);
    EXPECT_EQ(alIsBuffer(buf2->name()), AL_TRUE);
    EXPECT_TRUE(shutdown_openal());
}

TEST(Source, OperationsReadBackAndOwnersMove) {
    Pcm pcm{1, 22050, std::vector<std::int16_t>(22050, 0)};
    auto buf = Buffer::from_pcm(pcm);
    ASSERT_TRUE(buf);
    auto made = Source::create();
    ASSERT_TRUE(made);
    Source src = std::move(*made);
    EXPECT_EQ(made->name(), 0u);
    ASSERT_TRUE(src.attach(*buf));
    ASSERT_TRUE(src.set_gain(0.25));
    ASSERT_TRUE(src.set_pitch(0.5));
    ASSERT_TRUE(src.set_position(1, 2, 3));
    ASSERT_TRUE(src.set_looping(true));
    EXPECT_DOUBLE_EQ(*src.gain(), 0.25);
    EXPECT_DOUBLE_EQ(*src.pitch(), 0.5);
    EXPECT_EQ(*src.state(), AL_INITIAL);
    ASSERT_TRUE(src.play());
    EXPECT_EQ(*src.state(), AL_PLAYING);
    ASSERT_TRUE(src.pause());
    EXPECT_EQ(*src.state(), AL_PAUSED);

    EXPECT_FALSE(src.set_gain(-1.0));  // OpenAL refuses a negative gain

    const ALuint name = src.name();
    EXPECT_TRUE(src.release());
    EXPECT_EQ(alIsSource(name), AL_FALSE);
    EXPECT_FALSE(src.play());
    EXPECT_TRUE(shutdown_openal());
}

}  // namespace
}  // namespace ds::audio
