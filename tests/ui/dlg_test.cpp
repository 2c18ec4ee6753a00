// The spoken message dialog and the logo player.
#include "ui/dlg.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>

#include "ui/menu_fixture.h"
#include "ui/dlgplayer.h"

namespace ds {
namespace {

using test::MenuFixture;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using DialogTest = MenuFixture;

TEST_F(DialogTest, EnterConfirmsEscapeDismissesArrowsRepeat) {
    struct Case {
        std::vector<SDL_Keycode> keys;
        bool result;
        std::size_t times_said;
    };
    const Case cases[] = {
        {{SDLK_RETURN}, true, 1},
        {{SDLK_ESCAPE}, false, 1},
        {{SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_a, SDLK_KP_ENTER, SDLK_RETURN}, true, 5},
        // Keypad Enter is not Enter: the Escape after it decides.
        {{SDLK_KP_ENTER, SDLK_ESCAPE}, false, 1},
    };
    for (const auto& c : cases) {
        world.voice().clear();
        double t = clock.now();
        for (SDL_Keycode k : c.keys) input.tap(t += 0.1, k);
        Dialog dialog(world.rt());
        EXPECT_EQ(dialog.show("Hello"), c.result);
        EXPECT_EQ(spoken(c.times_said), std::vector<std::string>(c.times_said, "Hello"));
    }
}

TEST_F(DialogTest, EveryRepetitionIsTranslated) {
    std::filesystem::create_directories("languages");
    std::ofstream("languages/pt.txt") << "hello=Olá\n";
    SaveData(test::test_settings_key()).set("language", "pt");
    input.tap(0.1, SDLK_UP);
    input.tap(0.2, SDLK_RETURN);
    Dialog dialog(world.rt());
    EXPECT_TRUE(dialog.show("Hello"));
    EXPECT_THAT(spoken(2), ElementsAre("Olá", "Olá"));
}

TEST_F(DialogTest, TheWholeBatchIsHandledBeforeDeciding) {
    // Enter, then Escape, then an arrow, all pending at once.
    input.press(0.5, SDLK_RETURN);
    input.press(0.5, SDLK_ESCAPE);
    input.press(0.5, SDLK_UP);
    Dialog dialog(world.rt());
    EXPECT_FALSE(dialog.show("Sent"));
    EXPECT_THAT(spoken(2), ElementsAre("Sent", "Sent"));
}

TEST_F(DialogTest, CloseRequestIsConsumedAndIgnored) {
    input.close_window(0.1);
    input.tap(0.2, SDLK_RETURN);
    Dialog dialog(world.rt());
    EXPECT_TRUE(dialog.info("Done"));
    EXPECT_TRUE(test::window_layer_up());
    // The caller's loop sees nothing of it afterwards.
    clock.advance(1.0);
    SDL_Event e;
    while (input.poll(e)) EXPECT_FALSE(is_close_request(e));
}

constexpr const char* kPlaying =
    "Tocando o áudio. Pressione 'Enter' para interromper com fade-out.\n";

class LogoTest : public MenuFixture {
protected:
    std::string play(const std::string& path, Runtime& rt) {
        testing::internal::CaptureStdout();
        DlgPlayer(rt, sdl.screen()).play_audio(path);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(LogoTest, PlaysToItsEndAndStopsTheMusic) {
    test::write_tone_ogg(cwd.path() / "sounds" / "logo.ogg", 660, 0.3);
    // The dummy audio driver plays in real time, so this one runs on the real clock.
    SteadyClock real_clock;
    SdlInput sdl_input;
    Runtime rt{world.rt().deployment, real_clock,         world.rt().random, sdl_input,
               world.rt().speech,     world.rt().open_url};
    const std::string out = play("./sounds/logo.ogg", rt);
    EXPECT_EQ(out, std::string(kPlaying) + "Áudio finalizado.\n");
    EXPECT_LT(real_clock.now(), 5.0);
    EXPECT_GE(real_clock.now(), 0.2);
    EXPECT_FALSE(music().playing());
}

TEST_F(LogoTest, EnterFadesForOneSecond) {
    test::write_tone_ogg(cwd.path() / "sounds" / "logo.ogg", 660, 5.0);
    input.tap(0.25, SDLK_a);
    input.tap(0.35, SDLK_RETURN);
    const std::string out = play("./sounds/logo.ogg", probed);
    EXPECT_EQ(out, std::string(kPlaying) + "Fade-out iniciado.\n");
    // Seen within a tenth of a second, then the one-second wait during the fade.
    EXPECT_NEAR(clock.now(), 0.35 + 1.0, 0.1 + 1e-6);
    ASSERT_FALSE(probe.waits.empty());
    EXPECT_EQ(probe.waits.back(), std::make_pair(1.0, true));
    EXPECT_FALSE(music().playing());
}

TEST_F(LogoTest, MissingFileIsReportedAndReturnsAtOnce) {
    const std::string out = play("./sounds/logo.ogg", world.rt());
    EXPECT_THAT(out, StartsWith("Erro ao carregar ou tocar o áudio: "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(clock.now(), 0.0);
    EXPECT_FALSE(music().playing());
}

}  // namespace
}  // namespace ds
