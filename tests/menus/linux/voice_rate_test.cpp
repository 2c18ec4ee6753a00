// The voice rate chosen in the settings menu, heard by the stand-in
// speech-dispatcher through real libspeechd; and left alone while the
// stand-in screen reader runs.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "menus/screen_fixture.h"
#include "menus/settings.h"
#include "platform/system_voice.h"

namespace ds {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr int kRateItem = 7;  // name, club, language, three switches, headphones, rate

class VoiceRateTest : public test::ScreenFixture {
protected:
    VoiceRateTest() {
        std::signal(SIGPIPE, SIG_IGN);
        main =
            std::move(m_pro::create(world.rt(), "Main", true, "./sounds/", &sdl.screen()).value());
        main->add_item("Play");
        world.rt().speech.make_voice = [] { return platform::make_system_voice(); };
    }
    /// Chooses each rate in turn, slowest first, and leaves.
    void choose_every_rate() {
        double t = 0;
        for (int i = 0; i < 5; ++i) {
            t = repeat(t, SDLK_DOWN, kRateItem);
            t = keys(t, {SDLK_RETURN});
            t = repeat(t, SDLK_DOWN, i);
            t = keys(t, {SDLK_RETURN});
        }
        keys(t, {SDLK_ESCAPE});
        EXPECT_FALSE(settings_submenu(world.rt(), sdl.screen(), *main, audio));
    }
    std::unique_ptr<m_pro> main;
};

std::vector<std::string> rates_in_order_of_first_use(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const std::string& c : commands) {
        if (c.rfind("SET self RATE ", 0) != 0 && c.rfind("SET SELF RATE ", 0) != 0) continue;
        const std::string value = c.substr(14);
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
}

TEST_F(VoiceRateTest, EachOfTheFiveRatesReachesTheSystemVoice) {
    test::FakeSpeechDispatcher service(cwd.path(), {});
    world.processes().set({});  // no screen reader
    choose_every_rate();
    ASSERT_TRUE(service.wait_for_texts(1));
    ASSERT_TRUE(SaveData(test::test_settings_key()).get("speech_rate") == "faster");
    // Every voice takes the rate with its next text, so each value is sent
    // more than once; they first come in the order they were chosen.
    for (int wait = 0; wait < 50 && rates_in_order_of_first_use(service.commands()).size() < 5;
         ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(rates_in_order_of_first_use(service.commands()),
                ElementsAre("-60", "-30", "0", "30", "60"));
    // The last text may still be on its way on a busy machine.
    const auto heard_last = [&service] {
        const auto texts = service.texts();
        return std::find(texts.begin(), texts.end(), "Voice Rate: Faster") != texts.end();
    };
    for (int wait = 0; wait < 100 && !heard_last(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(service.texts(), Contains("Voice Rate: Slower"));
    EXPECT_THAT(service.texts(), Contains("Voice Rate: Faster"));
}

TEST_F(VoiceRateTest, UnderTheScreenReaderTheRateIsStoredNotSentAndTheItemSaysWhy) {
    test::FakeSpeechDispatcher service(cwd.path(), {});
    choose_every_rate();
    EXPECT_EQ(SaveData(test::test_settings_key()).get("speech_rate"), "faster");
    EXPECT_THAT(said(), Contains("Voice Rate: the screen reader keeps its own rate"));
    EXPECT_THAT(said(), Contains("Voice Rate: Faster"));
    EXPECT_THAT(rates_in_order_of_first_use(service.commands()), ElementsAre());
}

}  // namespace
}  // namespace ds
