// The mixer's output rests while nothing plays and wakes for the next sound.
// The dummy audio driver plays in real time, so these run on the real clock
// and SDL's own event queue.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "ui/music.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"
#include "support/sdl/sdl_env.h"
#include "window/input.h"

namespace ds {
namespace {

std::atomic<int> g_mixes{0};
void SDLCALL count_mix(void*, Uint8*, int) { ++g_mixes; }

class MixerRestTest : public ::testing::Test {
protected:
    MixerRestTest() {
        test::write_tone_ogg(cwd.path() / "short.ogg", 880, 0.1);
        test::write_tone_ogg(cwd.path() / "music.ogg", 440, 3.0);
        // Runs inside the mixing callback: it counts the callbacks.
        Mix_SetPostMix(&count_mix, nullptr);
    }
    ~MixerRestTest() override {
        Mix_SetPostMix(nullptr, nullptr);
        sdl.screen().music().release();
    }

    /// Reads the queue as a menu does until `done` or two seconds passed;
    /// the window layer's own notice never reaches the caller.
    template <typename Done>
    bool wait_until(Done done) {
        const double until = clock.now() + 2.0;
        while (!done() && clock.now() < until) {
            SDL_Event e;
            if (input.wait(e, 50)) {
                EXPECT_LT(e.type, SDL_USEREVENT);
            }
        }
        return done();
    }
    /// Whether the mixing callback ran during a fifth of a second.
    bool mixing() {
        const int before = g_mixes.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return g_mixes.load() != before;
    }

    test::TempCwd cwd;
    test::SdlSession sdl;
    SteadyClock clock;
    SdlInput input;
};

TEST_F(MixerRestTest, RestsWhileNothingPlaysAndWakesForTheNextSound) {
    EXPECT_TRUE(mixer_resting());
    EXPECT_FALSE(mixing());

    auto chunk = Chunk::load("short.ogg");
    ASSERT_TRUE(chunk.ok()) << chunk.error().message;
    const int channel = chunk->play(0, "short");
    ASSERT_GE(channel, 0);
    EXPECT_FALSE(mixer_resting());
    EXPECT_TRUE(Mix_Playing(channel));

    // The end of the sound wakes the reader of the queue, which is all it
    // takes; no caller sees why.
    EXPECT_TRUE(wait_until([] { return mixer_resting(); }));
    EXPECT_EQ(Mix_Playing(-1), 0);
    EXPECT_FALSE(mixing());

    // Played again, in full.
    ASSERT_GE(chunk->play(0, "short"), 0);
    EXPECT_TRUE(mixing());
    EXPECT_TRUE(wait_until([] { return mixer_resting(); }));
}

TEST_F(MixerRestTest, MusicKeepsItAwakeUntilItStops) {
    ASSERT_TRUE(sdl.screen().music().play("music.ogg", -1).ok());
    auto chunk = Chunk::load("short.ogg");
    ASSERT_TRUE(chunk.ok());
    ASSERT_GE(chunk->play(0, "short"), 0);
    // The chunk ends under the music, and its notice is read: still mixing.
    EXPECT_TRUE(wait_until([] { return Mix_Playing(-1) == 0; }));
    for (SDL_Event e; input.wait(e, 100);) {
    }
    EXPECT_FALSE(mixer_resting());
    EXPECT_TRUE(sdl.screen().music().playing());
    EXPECT_TRUE(mixing());

    sdl.screen().music().fade_out(100);
    EXPECT_TRUE(wait_until([] { return mixer_resting(); }));
    EXPECT_FALSE(sdl.screen().music().playing());
    EXPECT_FALSE(mixing());

    ASSERT_TRUE(sdl.screen().music().play("music.ogg", 1).ok());
    EXPECT_FALSE(mixer_resting());
    EXPECT_TRUE(mixing());
}

}  // namespace
}  // namespace ds
