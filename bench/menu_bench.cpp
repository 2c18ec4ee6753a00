// Processor time and wakeups of the menus while they wait for the player,
// on the real clock and SDL's own event queue, each held against the floor
// (floor_bench: the same window and sound, blocked in SDL_WaitEvent) run
// beside it over the same seconds: a menu left open for 10 s with its music,
// the same menu with Down held for 5 s, a message dialog waiting 5 s, and a
// sound demonstration playing for 10 s.
// Keys arrive from a second thread through SDL's queue. The figures cover
// every thread of the process, the mixer's audio thread included. SDL's
// dummy video driver cannot block in its event wait and polls every
// millisecond instead (the floor too); run under a real display
// (SDL_VIDEODRIVER=x11 with Xvfb) for the figures a player sees.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ui/dlg.h"
#include "ui/m_pro.h"
#include "menus/menu.h"
#include "ui/music.h"
#include "bench_util.h"
#include "proc_figures.h"
#include "core/clock.h"
#include "window/input.h"
#include "support/fakes.h"
#include "support/sdl/sdl_env.h"

namespace {

void push_key_event(SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

void push_key(SDL_Keycode key) {
    push_key_event(key, true);
    push_key_event(key, false);
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// This process and the floor in `mode`, measured together for `seconds`.
struct Measured {
    ds::bench::Cost self, floor;
};

Measured against_floor(const std::string& mode, double seconds) {
    ds::bench::Floor floor;
    if (!floor.start(mode)) std::printf("the floor did not start\n");
    sleep_s(0.5);
    const auto a = ds::bench::sample_process();
    Measured m;
    m.floor = floor.measure(seconds);
    m.self = ds::bench::cost_between(a, ds::bench::sample_process());
    return m;
}

}  // namespace

int main() {
    using namespace ds;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);

    test::TempCwd cwd;
    test::copy_data_folder("sounds");
    test::SdlSession sdl;
    SteadyClock clock;
    Random random(7);
    SdlInput input;
    test::VoiceRecorder voice;
    Deployment deployment;
    deployment.settings_key = test::test_settings_key();
    Runtime rt{deployment, clock, random, input, SpeechEnv{}, [](const std::string&) {}};
    rt.speech.make_voice = voice.factory();
    rt.speech.list_processes = [] { return std::vector<platform::ProcessName>{}; };
    rt.speech.base_dir = cwd.path();
    rt.speech.library_name = "no-screen-reader-library.so";

    {
        auto menu = std::move(m_pro::create(rt, "Bench", true, "./sounds/", &sdl.screen()).value());
        menu->load_sounds(standard_menu_sounds());
        menu->set_background_music("mm.ogg");
        menu->add_item("One");
        menu->add_item("Two");
        Measured m;
        std::thread keys([&m] {
            m = against_floor("menu", 10.0);
            push_key(SDLK_ESCAPE);
        });
        (void)menu->show();
        keys.join();
        ds::bench::print_against_floor("menu open, music playing", m.self, m.floor);

        // Down held: a move every 66 ms after the first half second, each
        // said and clicked (the voice here costs nothing).
        std::thread held([&m] {
            push_key_event(SDLK_DOWN, true);
            sleep_s(0.6);
            m = against_floor("menu", 5.0);
            push_key_event(SDLK_DOWN, false);
            push_key(SDLK_ESCAPE);
        });
        (void)menu->show();
        held.join();
        ds::bench::print_against_floor("menu, Down held", m.self, m.floor);
        sdl.screen().music().halt();
    }
    {
        Dialog dialog(rt);
        Measured m;
        std::thread keys([&m] {
            m = against_floor("quiet", 5.0);
            push_key(SDLK_RETURN);
        });
        (void)dialog.show("Waiting");
        keys.join();
        ds::bench::print_against_floor("message dialog waiting", m.self, m.floor);
    }
    {
        // Main menu: Learn Sounds, camel demonstration for 10 s, then out.
        Measured m;
        std::thread keys([&] {
            sleep_s(0.5);
            push_key(SDLK_DOWN);
            sleep_s(0.2);
            push_key(SDLK_RETURN);
            sleep_s(0.2);
            push_key(SDLK_RETURN);
            m = against_floor("demo", 10.0);
            push_key(SDLK_ESCAPE);
            sleep_s(0.2);
            push_key(SDLK_ESCAPE);
            sleep_s(0.2);
            push_key(SDLK_ESCAPE);
        });
        GameAudio audio;
        (void)menu(rt, sdl.screen(), audio);
        keys.join();
        ds::bench::print_against_floor("camel demonstration playing", m.self, m.floor);
    }
    return 0;
}
