// Processor time of the menus while they wait for the player, on the real
// clock and SDL's own event queue: a menu left open for 10 s (target under
// 1% of one core), a message dialog waiting 5 s (target near 0) and a sound
// demonstration playing for 10 s (target under 1%). Keys arrive from a
// second thread through SDL's queue. The figures cover the whole process,
// the mixer's audio thread included. SDL's dummy video driver cannot block
// in its event wait and polls every millisecond instead; run under a real
// display (SDL_VIDEODRIVER=x11 with Xvfb) for the figures a player sees.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "menus/engine/dlg.h"
#include "menus/engine/m_pro.h"
#include "menus/menu.h"
#include "menus/engine/music.h"
#include "bench_util.h"
#include "core/clock.h"
#include "window/input.h"
#include "support/fakes.h"
#include "support/sdl/sdl_env.h"

namespace {

void push_key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

void report(const char* what, double cpu, double wall) {
    std::printf("%-34s %6.3f s processor in %5.2f s = %5.2f%% of one core\n", what, cpu, wall,
                100.0 * cpu / wall);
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
        std::thread keys([] {
            sleep_s(10.0);
            push_key(SDLK_ESCAPE);
        });
        const double c0 = ds::bench::cpu_seconds();
        const double t0 = clock.now();
        (void)menu->show();
        report("menu open, music playing", ds::bench::cpu_seconds() - c0, clock.now() - t0);
        keys.join();
        music::halt();
    }
    {
        Dialog dialog(rt);
        std::thread keys([] {
            sleep_s(5.0);
            push_key(SDLK_RETURN);
        });
        const double c0 = ds::bench::cpu_seconds();
        const double t0 = clock.now();
        (void)dialog.show("Waiting");
        report("message dialog waiting", ds::bench::cpu_seconds() - c0, clock.now() - t0);
        keys.join();
    }
    {
        // Main menu: Learn Sounds, camel demonstration for 10 s, then out.
        double c0 = 0;
        double c1 = 0;
        std::thread keys([&] {
            sleep_s(0.5);
            push_key(SDLK_DOWN);
            sleep_s(0.2);
            push_key(SDLK_RETURN);
            sleep_s(0.2);
            push_key(SDLK_RETURN);
            sleep_s(0.2);
            c0 = ds::bench::cpu_seconds();
            sleep_s(10.0);
            c1 = ds::bench::cpu_seconds();
            push_key(SDLK_ESCAPE);
            sleep_s(0.2);
            push_key(SDLK_ESCAPE);
            sleep_s(0.2);
            push_key(SDLK_ESCAPE);
        });
        GameAudio audio;
        (void)menu(rt, sdl.screen(), audio);
        keys.join();
        report("camel demonstration playing", c1 - c0, 10.0);
    }
    return 0;
}
