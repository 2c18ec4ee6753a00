// The floor: the least a program doing this job can cost while it waits.
// It opens the same window and the same audio as the game, starts what a
// player hears in one state, and then does nothing but block in
// SDL_WaitEvent. The other benchmarks hold their figures against it.
//
//   floor_bench [menu|demo|game|quiet] [seconds]
//
// quiet: nothing plays, the mixer's output paused (a message dialog's floor);
// menu: the menu music looping at the stored volume; demo: the same with
// the camel loop on a mixer channel at full volume; game: sixteen OpenAL
// sources looping (the ambience and fifteen placed cues), no music, and the
// mixer's output paused since nothing plays on it. With seconds > 0 it
// measures itself for that long and prints the figures; with 0 it prints
// "ready" and waits until it is asked to quit (SIGTERM).

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "core/version.h"
#include "proc_figures.h"
#include "support/fakes.h"
#include "ui/music.h"
#include "window/window.h"

namespace {

// The device outlives its buffers and sources (declared first, freed last).
struct GameAudio {
    ds::audio::Device device;
    std::vector<ds::audio::Buffer> buffers;
    std::vector<ds::audio::Source> sources;
};

bool start_game_audio(GameAudio& audio) {
    const char* cues[] = {"sounds/camel.ogg", "sounds/wolfnoise1.ogg", "sounds/wolfnoise2.ogg",
                          "sounds/item.ogg", "sounds/camelbeep.ogg"};
    auto amb = ds::audio::Buffer::from_file(audio.device, "sounds/amb.ogg");
    if (!amb) return false;
    audio.buffers.push_back(std::move(*amb));
    for (const char* cue : cues) {
        auto b = ds::audio::Buffer::from_file(audio.device, cue);
        if (!b) return false;
        audio.buffers.push_back(std::move(*b));
    }
    for (int i = 0; i < 16; ++i) {
        auto s = ds::audio::Source::create(audio.device);
        if (!s) return false;
        const auto& buffer = i == 0 ? audio.buffers[0] : audio.buffers[1 + (i - 1) % 5];
        (void)s->attach(buffer);
        (void)s->set_looping(true);
        (void)s->set_gain(0.6);
        if (i > 0) (void)s->set_position((i % 7 - 3) / 15.0, (i % 5) / 15.0, 0.0);
        (void)s->play();
        audio.sources.push_back(std::move(*s));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ds;
    const std::string mode = argc > 1 ? argv[1] : "menu";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    if (mode != "menu" && mode != "demo" && mode != "game" && mode != "quiet") {
        std::fprintf(stderr, "usage: floor_bench [menu|demo|game|quiet] [seconds]\n");
        return 2;
    }
    // Under the program's own OpenAL settings (a configuration file) use
    // those; otherwise no sound card is needed.
    if (std::getenv("ALSOFT_CONF") == nullptr) setenv("ALSOFT_DRIVERS", "null", 0);

    test::TempCwd cwd;
    test::copy_data_folder("sounds");
    auto screen = Window::open(800, 600, std::string("Dunestomp! v") + constants::VERSION);
    if (!screen) {
        std::fprintf(stderr, "%s\n", screen.error().message.c_str());
        return 1;
    }
    screen->present_black();

    Chunk loop;
    GameAudio game;
    // Nothing plays on the mixer in these two: its output rests.
    if (mode == "quiet" || mode == "game") rest_mixer_if_quiet();
    if (mode == "game") {
        if (!start_game_audio(game)) {
            std::fprintf(stderr, "cannot start the game's sources\n");
            return 1;
        }
    } else if (mode != "quiet") {
        screen->music().set_volume(0.5);  // what a new settings file holds
        if (auto st = screen->music().play("sounds/mm.ogg", -1); !st) {
            std::fprintf(stderr, "%s\n", st.error().message.c_str());
            return 1;
        }
        if (mode == "demo") {
            auto chunk = Chunk::load("sounds/camel.ogg");
            if (!chunk) {
                std::fprintf(stderr, "%s\n", chunk.error().message.c_str());
                return 1;
            }
            loop = std::move(*chunk);
            loop.play(-1, "camel");
        }
    }

    std::thread measuring;
    if (seconds > 0) {
        measuring = std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
            const bench::Cost c = bench::measure_process(0, seconds);
            std::printf("floor: %5.2f%% of a core, %6.1f wakeups/s, %d threads\n", 100 * c.cpu,
                        c.wakeups, c.threads);
            std::fflush(stdout);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
    }

    SDL_Event e;
    while (SDL_WaitEvent(&e) == 1) {
        if (e.type == SDL_QUIT) break;
        if (e.type == SDL_WINDOWEVENT) screen->present_black();
    }
    if (measuring.joinable()) measuring.join();

    game.sources.clear();
    game.buffers.clear();
    (void)game.device.close();
    screen->close();
    return 0;
}
