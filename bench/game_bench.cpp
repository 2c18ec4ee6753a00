// A full field (12 camels, 6 wolves, 10 items, all within hearing) played for
// 10 s on the real clock. The loop wakes for the next cue, step or end, or
// its cap, at most 60 times a second. Prints processor time, frame rate and
// the longest frame interval, how late the cues play after they fall due,
// the start-up time with every sound decoded, and peak memory. Targets: under
// 2% of one core, at most 60 frames a second, cues at most a frame and a
// millisecond late (p99; two cues due closer than the frame limit share a
// frame), the longest interval near the cap of 0.1 s. The processor time and
// wakeups of the whole process are also held against the floor (floor_bench
// game: the same window and sixteen looping OpenAL sources, blocked in
// SDL_WaitEvent) measured beside it over the same seconds. SDL's dummy video driver cannot
// block, so there SDL_WaitEventTimeout polls every millisecond, in the floor
// too: run it on a display (SDL_VIDEODRIVER=x11 under Xvfb) for the wakeups.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "core/clock.h"
#include "core/constants.h"
#include "game/game_fixture.h"
#include "game/game_session.h"
#include "proc_figures.h"
#include "window/input.h"

int main() {
    using namespace ds;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);

    test::TempCwd cwd;
    test::install_game_sounds();
    test::SdlSession sdl;
    SteadyClock clock;
    Random random(42);
    SdlInput input;
    test::VoiceRecorder voice;
    Deployment deployment;
    deployment.settings_key = test::test_settings_key();
    Runtime rt{deployment, clock, random, input, SpeechEnv{}, nullptr};
    rt.speech.make_voice = voice.factory();
    rt.speech.list_processes = [] { return std::vector<platform::ProcessName>{}; };
    rt.speech.base_dir = cwd.path();
    rt.speech.library_name = "no-screen-reader-library.so";

    GameAudio audio;
    GameSession session(rt, sdl.screen(), audio);
    const double start_begin = clock.now();
    if (auto started = session.start(); !started) {
        std::printf("start failed: %s\n", started.error().message.c_str());
        return 1;
    }
    const double start_seconds = clock.now() - start_begin;

    // Everything within the cue range, none on the player's cell.
    auto& state = session.state();
    const auto place = [&](auto& list, auto entity) {
        entity.x = random.uniform_int(1, 14);
        entity.y = random.uniform_int(1, 14);
        list.push_back(entity);
    };
    for (int i = 0; i < constants::MAX_CAMELS; ++i)
        place(state.camels, rules::new_camel(random, clock.now()));
    for (int i = 0; i < constants::MAX_WOLVES; ++i)
        place(state.wolves, rules::new_wolf(random, clock.now()));
    for (int i = 0; i < constants::MAX_ITEMS; ++i)
        place(state.items, rules::new_item(random, clock.now()));

    const double run_seconds = 10.0;
    std::vector<double> intervals;
    intervals.reserve(700);
    ds::bench::Floor floor;
    if (!floor.start("game")) std::printf("the floor did not start\n");
    ds::bench::Cost floor_cost;
    std::thread floor_measuring([&] { floor_cost = floor.measure(run_seconds); });
    const auto self_before = ds::bench::sample_process();
    const double cpu_begin = ds::bench::cpu_seconds();
    const double wall_begin = clock.now();
    double last = wall_begin;
    // The caps are reached and nothing stands on the player's cell, so the
    // lists keep their entities, in order, for the whole run.
    const auto cue_times = [&] {
        std::vector<std::pair<double, double>> out;  // last played, repeat interval
        for (const auto& e : state.camels)
            out.emplace_back(e.last_played, rules::repeat_interval(rules::EntityKind::camel));
        for (const auto& e : state.wolves)
            out.emplace_back(e.last_played, rules::repeat_interval(rules::EntityKind::wolf));
        for (const auto& e : state.items)
            out.emplace_back(e.last_played, rules::repeat_interval(rules::EntityKind::item));
        return out;
    };
    std::vector<double> cue_lateness;
    while (clock.now() - wall_begin < run_seconds) {
        const auto before = cue_times();
        if (session.frame()) break;
        const auto after = cue_times();
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
            if (after[i].first != before[i].first)
                cue_lateness.push_back(after[i].first - (before[i].first + before[i].second));
        const double t = clock.now();
        intervals.push_back(t - last);
        last = t;
    }
    const double wall = clock.now() - wall_begin;
    const double cpu = ds::bench::cpu_seconds() - cpu_begin;
    const auto self_cost = ds::bench::cost_between(self_before, ds::bench::sample_process());
    floor_measuring.join();

    const double longest =
        intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end());
    const auto late = ds::bench::spread(cue_lateness);

    std::printf("game: %zu frames in %.3f s on a full field (%zu camels, %zu wolves, %zu items)\n",
                intervals.size(), wall, state.camels.size(), state.wolves.size(),
                state.items.size());
    std::printf("processor time: %.3f s = %.2f%% of one core (target < 2%%)\n", cpu,
                100.0 * cpu / wall);
    std::printf("mean frame rate: %.2f frames/s (target at most 60); longest interval %.1f ms\n",
                intervals.size() / wall, longest * 1000.0);
    std::printf(
        "cues after they fell due: %zu, median %.2f ms late, p99 %.2f ms (target < 17.7 ms)\n",
        cue_lateness.size(), late.median * 1000.0, late.p99 * 1000.0);
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string(driver) == "dummy")
        std::printf(
            "video driver dummy: its waits poll every millisecond (wakeups below are SDL's)\n");
    std::printf("start with every sound decoded: %.1f ms\n", start_seconds * 1000.0);
    std::printf("peak memory: %ld KiB\n", ds::bench::peak_kib());
    ds::bench::print_against_floor("game, full field", self_cost, floor_cost);

    cleanup_game_audio(session.sounds(), audio.audio_manager);
    (void)shutdown_openal(audio);
    return 0;
}
