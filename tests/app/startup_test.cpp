// Start-up and its ways out, run in-process with scripted keys.
#include "app/startup.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "app/log.h"
#include "platform/paths.h"
#include "settings/savedata.h"
#include "support/fakes.h"
#include "support/scripted_dialogs.h"
#include "support/sdl/scripted_input.h"
#include "support/sdl/sdl_env.h"
#include "support/world.h"
#include "window/input.h"
#include "window/window.h"

namespace ds {
namespace {

using test::FakeClock;
using test::ScriptedInput;
using test::TempCwd;
using test::World;

std::vector<std::string> log_messages(const std::string& log) {
    static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|ERROR)\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str());
    return out;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        test::copy_data_folder("languages");
        test::copy_data_folder("sounds");
        SaveData save(test::test_settings_key());
        save.set("language", "en");
        save.set("play_logo", false);
    }

    int run() { return run_with(input); }
    int run_with(Input& source) {
        World world(source, clock);
        world.rt().dialogs = &dialogs;
        int status = run_session(world.rt(), log_);
        spoken = world.voice().spoken();
        // Start-up's own speech output says the welcome; keep what it said.
        int own = -1;
        int update = -1;
        for (const auto& call : world.voice().calls()) {
            if ((call.flags & platform::kSpeakAsync) == 0) continue;
            if (own < 0 && call.text == "Welcome to Dunestomp!") own = call.voice_id;
            if (update < 0 && call.text == "Checking for updates") update = call.voice_id;
            if (call.voice_id == own) startup_said.push_back(call.text);
            if (call.voice_id == update) update_said.push_back(call.text);
        }
        return status;
    }
    std::vector<std::string> messages() const { return log_messages(log_text_.str()); }

    TempCwd cwd;
    FakeClock clock;
    ScriptedInput input{clock};
    std::vector<std::string> spoken;
    std::vector<std::string> startup_said;
    std::vector<std::string> update_said;  // by the update check's own speech output
    test::ScriptedDialogs dialogs;
    std::ostringstream log_text_;
    Log log_{log_text_};
};

TEST_F(StartupTest, EscapeInTheMainMenuSaysGoodbyeAndLogsANormalEnd) {
    input.tap(0.5, SDLK_ESCAPE);
    EXPECT_EQ(run(), 0);
    // The update check comes first; without a site it lets the game go on.
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.front(), "Checking for updates");
    EXPECT_EQ(update_said,
              (std::vector<std::string>{"Checking for updates",
                                        "Could not check for updates. Please try again later"}));
    EXPECT_EQ(startup_said,
              (std::vector<std::string>{"Welcome to Dunestomp!", "Thanks for playing!"}));
    EXPECT_EQ(messages(), std::vector<std::string>{"INFO Game closed normally"});
    EXPECT_TRUE(dialogs.opened.empty()) << "a stored language needs no first-run setup";
}

TEST_F(StartupTest, ANewInstallationRunsTheFirstRunSetupFirst) {
    struct Case {
        const char* what;
        std::function<Result<FirstRun>(const Runtime&)> setup;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> log;
    };
    const auto confirm = [](const Runtime& rt) {
        SaveData save(rt.deployment.settings_key);
        save.set("language", "en");
        save.set("play_logo", false);  // start-up must read the store again to see it
        return Result<FirstRun>(FirstRun::confirmed);
    };
    const Case cases[] = {
        {"confirmed",
         confirm,
         0,
         {"Welcome to Dunestomp!", "Thanks for playing!"},
         {"INFO Game closed normally"}},
        {"left without confirming",
         [](const Runtime&) { return Result<FirstRun>(FirstRun::end_program); },
         0,
         {},
         {}},
        {"not shown at all",
         [](const Runtime&) { return Result<FirstRun>(fail("no display")); },
         1,
         {},
         {"ERROR Unhandled error in main loop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SaveData save(test::test_settings_key());
            save.set("language", nullptr);
            save.set("play_logo", true);
        }
        dialogs.opened.clear();
        dialogs.first_run = c.setup;
        startup_said.clear();
        log_text_.str("");
        // Leaves the main menu; left unread when the program ends before it.
        if (input.pending() == 0) input.tap(clock.now() + 0.5, SDLK_ESCAPE);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(), c.status);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(dialogs.opened, std::vector<std::string>{"first run"});
        EXPECT_EQ(startup_said, c.said);
        EXPECT_EQ(messages(), c.log);
        EXPECT_EQ(out.find("Tocando o"), std::string::npos) << "the logo played: " << out;
        EXPECT_FALSE(test::window_layer_up()) << "the shutdown steps ran";
    }
}

TEST_F(StartupTest, WindowClosedInTheMainMenuEndsNormally) {
    input.close_window(0.5);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(startup_said,
              (std::vector<std::string>{"Welcome to Dunestomp!", "Thanks for playing!"}));
    EXPECT_EQ(messages(), std::vector<std::string>{"INFO Game closed normally"});
}

TEST_F(StartupTest, WindowClosedDuringAGameEndsWithoutGoodbyeOrLogLine) {
    input.tap(0.5, SDLK_RETURN);  // Play
    input.close_window(5.0);      // inside the game
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(startup_said, std::vector<std::string>{"Welcome to Dunestomp!"});
}

TEST_F(StartupTest, AMissingGameSoundIsAnUnhandledErrorWithFailureStatus) {
    std::filesystem::remove("sounds/wolfattack.ogg");
    input.tap(0.5, SDLK_RETURN);  // Play
    EXPECT_NE(run(), 0);
    auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "ERROR Unhandled error in main loop");
    EXPECT_NE(log_text_.str().find("wolfattack.ogg"), std::string::npos)
        << "details follow the line";
    EXPECT_EQ(startup_said, std::vector<std::string>{"Welcome to Dunestomp!"});
}

// No display: SDL's screenless drivers are refused unless asked for by
// name, at once, before anything is said.
TEST_F(StartupTest, WithoutADisplayTheProgramEndsAtOnceSayingSo) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' own video driver needs no display variable";
#endif
    const std::string video = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    const std::string saved_display = display != nullptr ? display : "";
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int status = run();
    setenv("SDL_VIDEODRIVER", video.c_str(), 1);
    if (display != nullptr) setenv("DISPLAY", saved_display.c_str(), 1);
    EXPECT_NE(status, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR Unhandled error in main loop"});
    EXPECT_NE(log_text_.str().find("\nno display: "), std::string::npos) << log_text_.str();
    EXPECT_TRUE(spoken.empty());
    EXPECT_FALSE(test::window_layer_up());
}

// The scripted keys, until a stop signal arrives at `at`: from then on the
// seam throws, as the program's own does (see SdlInput).
class StoppingInput final : public Input {
public:
    StoppingInput(ScriptedInput& keys, FakeClock& clock, double at)
        : keys_(keys), clock_(clock), at_(at) {}
    bool poll(SDL_Event& e) override {
        stop_at_time();
        return keys_.poll(e);
    }
    bool wait(SDL_Event& e, int timeout_ms) override {
        stop_at_time();
        // The signal wakes a wait, however long it was to be.
        const int until_stop = static_cast<int>(std::ceil((at_ - clock_.now()) * 1000.0));
        const bool got =
            keys_.wait(e, timeout_ms < 0 ? until_stop : std::min(timeout_ms, until_stop));
        stop_at_time();
        return got;
    }
    bool key_held(SDL_Scancode key) const override { return keys_.key_held(key); }
    void put_back(const SDL_Event& e) override { keys_.put_back(e); }

private:
    void stop_at_time() const {
        if (clock_.now() >= at_) throw StopRequested{};
    }
    ScriptedInput& keys_;
    FakeClock& clock_;
    double at_;
};

// Wherever the program is when it is stopped from outside, it ends as after
// the player left: the normal log line and status 0, and no goodbye.
TEST_F(StartupTest, StopSignalEndsTheProgramOrdinarilyWherever) {
    struct Case {
        const char* where;
        std::vector<SDL_Keycode> keys;
        bool logo;
    };
    const Case cases[] = {
        {"the logo", {}, true},
        {"the main menu", {}, false},
        {"a game", {SDLK_RETURN}, false},
        {"a sound demonstration", {SDLK_DOWN, SDLK_RETURN, SDLK_RETURN}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        SaveData(test::test_settings_key()).set("play_logo", c.logo);
        clock.set(0);
        ScriptedInput keys(clock);
        double t = 0.5;
        for (SDL_Keycode k : c.keys) keys.tap(t += 0.5, k);
        StoppingInput stopping(keys, clock, t + 3.0);
        log_text_.str("");
        startup_said.clear();
        EXPECT_EQ(run_with(stopping), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{"INFO Game closed normally"});
        EXPECT_EQ(startup_said, std::vector<std::string>{"Welcome to Dunestomp!"});
        EXPECT_GE(clock.now(), t + 3.0);
        EXPECT_LT(clock.now(), t + 3.5) << "it ended at its next look at the keys";
    }
}

TEST_F(StartupTest, ShutdownRunTwiceLogsNothing) {
    GameAudio audio;
    shutdown(log_, audio);
    shutdown(log_, audio);
    EXPECT_TRUE(log_text_.str().empty());
}

// The pool's failures come to the shutdown as a value, and the entry point
// logs them on the OpenAL line.
TEST_F(StartupTest, AFailedReleaseOfThePoolReachesTheOpenAlLogLine) {
    GameAudio audio;
    auto cue = audio.audio_manager.play_spatial("sounds/camel.ogg");
    ASSERT_TRUE(cue);
    // A source outside the pool holds the cue's buffer, so the pool can't delete it.
    ALint buffer = 0;
    alGetSourcei(*cue, AL_BUFFER, &buffer);
    ALuint holder = 0;
    alGenSources(1, &holder);
    alSourcei(holder, AL_BUFFER, buffer);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);

    testing::internal::CaptureStdout();
    shutdown(log_, audio);
    shutdown(log_, audio);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR Error while closing OpenAL"});
    EXPECT_NE(log_text_.str().find("Erro ao liberar buffer 'sounds/camel.ogg': "),
              std::string::npos)
        << log_text_.str();
    EXPECT_FALSE(audio.device.is_open());
}

TEST(PrepareProcess, InternalFolderGoesInFrontOfPathOnlyWhenItExists) {
    TempCwd cwd;
    const auto app = cwd.path() / "app";
    std::filesystem::create_directories(app);
    setenv("PATH", "/usr/bin", 1);

    EXPECT_EQ(prepare_process(app), app);
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
    EXPECT_EQ(std::filesystem::current_path(), app);

    std::filesystem::create_directories(app / "_internal");
    EXPECT_EQ(prepare_process(app), app / "_internal");
    EXPECT_EQ(std::string(std::getenv("PATH")),
              (app / "_internal").string() + platform::search_path_separator() + "/usr/bin");
}

}  // namespace
}  // namespace ds
