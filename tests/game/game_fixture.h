#pragma once
// A game's world for tests: a temporary program folder with the game's sound
// files, real SDL on its dummy drivers, the fake clock with scripted keys, and
// speech captured in order through the stand-in screen reader library.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "platform/screen_reader.h"
#include "settings/savedata.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"
#include "support/sdl/scripted_input.h"
#include "support/sdl/sdl_env.h"
#include "support/world.h"

namespace ds::test {

/// Every sound file a game and its prompts load, under "sounds/" of the
/// working folder: the project's own when they exist, otherwise tones.
inline void install_game_sounds() {
    const std::filesystem::path shipped = std::filesystem::path(DS_SOURCE_DIR) / "data" / "sounds";
    if (std::filesystem::exists(shipped / "camel.ogg")) {
        copy_data_folder("sounds");
        return;
    }
    std::filesystem::create_directories("sounds");
    const char* names[] = {"move1",      "move2",      "move3",      "move4",      "move5",
                           "camelcrash", "wolfattack", "amb",        "pm",         "itemget",
                           "enditem",    "welcome",    "camelbeep",  "camel",      "item",
                           "wolfnoise1", "wolfnoise2", "wolfnoise3", "wolfnoise4", "wolfnoise5",
                           "menuclick",  "menuenter"};
    for (const char* name : names)
        write_tone_ogg(std::filesystem::path("sounds") / (std::string(name) + ".ogg"), 440.0, 1.0);
}

class GameWorld {
public:
    explicit GameWorld(std::uint64_t seed = 1) : world_(input, clock, seed) {
        install_game_sounds();
        speech_log_ = cwd_.path() / "speech.log";
        setenv("DS_SPEECH_LOG", speech_log_.c_str(), 1);
        // The stand-in screen reader speaks on the caller's thread, so the
        // log keeps the order in which the game said things.
        world_.rt().speech.library_name = DS_FAKE_SCREEN_READER;
        world_.processes().set({platform::kScreenReaderProcess});
    }

    // The device outlives every game, as in the program; closed last.
    ~GameWorld() { (void)shutdown_openal(audio); }
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    Runtime& rt() { return world_.rt(); }
    Window& screen() { return sdl_.screen(); }

    /// A setting written before the game opens its own store.
    void store(const std::string& key, Json value) {
        SaveData(test_settings_key()).set(key, std::move(value));
    }

    /// Everything said so far, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        std::ifstream in(speech_log_);
        std::string line;
        while (std::getline(in, line)) {
            const auto blank = line.find(' ');
            out.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
        }
        return out;
    }

    FakeClock clock;
    ScriptedInput input{clock};
    GameAudio audio;

private:
    TempCwd cwd_;
    SdlSession sdl_;
    World world_;
    std::filesystem::path speech_log_;
};

}  // namespace ds::test
