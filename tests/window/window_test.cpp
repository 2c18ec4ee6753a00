// The window layer's owner, with real SDL2 and SDL2_mixer on their dummy
// drivers.
#include "window/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/ogg_fixture.h"
#include "support/sdl/sdl_env.h"
#include "window/input.h"

namespace ds {
namespace {

using namespace std::chrono_literals;

// One owner at a time; closing ends SDL itself and leaves the input source
// with nothing to give, at once; reopening brings it all back; a move hands
// the open layer over, and the moved-from owner's end touches nothing.
TEST(WindowOwner, ClosesInOrderReopensAndMoves) {
    test::TempCwd cwd;
    test::write_tone_ogg(cwd.path() / "music.ogg", 440, 3.0);
    test::SdlSession sdl;
    Window& window = sdl.screen();
    ASSERT_TRUE(window.is_open());
    EXPECT_NE(window.handle(), nullptr);

    auto second = Window::open(320, 200, "second");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, "the window layer is already open");
    EXPECT_TRUE(window.is_open()) << "the refused one closed nothing";

    ASSERT_TRUE(window.music().play("music.ogg", -1).ok());
    EXPECT_TRUE(window.music().playing());
    window.close();
    EXPECT_FALSE(window.is_open());
    EXPECT_FALSE(test::window_layer_up());
    EXPECT_EQ(window.handle(), nullptr);
    EXPECT_FALSE(window.music().playing());
    EXPECT_EQ(window.music().play("music.ogg", -1).error().message,
              "the audio mixer is not running");
    window.close();  // harmless

    SdlInput input;
    SDL_Event e;
    EXPECT_FALSE(input.poll(e));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(input.wait(e, -1)) << "a wait without a limit on a closed window ends";
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    ASSERT_TRUE(window.reopen().ok());
    EXPECT_TRUE(window.is_open());
    EXPECT_TRUE(window.reopen().ok()) << "nothing to do when open";
    Window moved = std::move(window);
    EXPECT_TRUE(moved.is_open());
    window.close();
    EXPECT_TRUE(test::window_layer_up());
    ASSERT_TRUE(moved.music().play("music.ogg", 1).ok());
    moved.close();
    EXPECT_FALSE(test::window_layer_up());
}

// The mixer's notice that a sound ended wakes SDL's wait, but a wait without
// a limit hands over only a real event: the one that comes after it.
TEST(WindowOwner, AWaitWithoutLimitSleepsThroughTheMixersNotices) {
    test::TempCwd cwd;
    test::write_tone_ogg(cwd.path() / "short.ogg", 880, 0.1);
    test::SdlSession sdl;
    SdlInput input;
    Mix_Chunk* chunk = Mix_LoadWAV("short.ogg");
    ASSERT_NE(chunk, nullptr) << Mix_GetError();
    wake_mixer();
    ASSERT_GE(Mix_PlayChannel(-1, chunk, 0), 0);
    std::thread key([] {
        std::this_thread::sleep_for(500ms);
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = SDLK_RETURN;
        SDL_PushEvent(&down);
    });
    // The dummy video driver's own window events may come first.
    SDL_Event e{};
    bool got = false;
    while ((got = input.wait(e, -1)) && e.type != SDL_KEYDOWN) {
    }
    key.join();
    EXPECT_TRUE(got) << "the wait ended with nothing";
    EXPECT_TRUE(is_key_press(e, SDLK_RETURN));
    EXPECT_TRUE(mixer_resting()) << "the notice was handled on the way";
    Mix_FreeChunk(chunk);
}

}  // namespace
}  // namespace ds
