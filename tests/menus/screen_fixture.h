#pragma once
// The main menu's screens with the game's real sounds and languages, their
// speech read in order from the stand-in screen reader's log, and the
// dialogs answered by the test.
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/game.h"
#include "ui/menu_fixture.h"
#include "platform/screen_reader.h"
#include "support/scripted_dialogs.h"

namespace ds::test {

class ScreenFixture : public MenuFixture {
protected:
    ScreenFixture() {
        copy_data_folder("sounds");
        copy_data_folder("languages");
        // The stand-in screen reader speaks on the caller's thread, so its
        // log keeps the order across every menu's own speech output.
        speech_log_ = cwd.path() / "speech.log";
        setenv("DS_SPEECH_LOG", speech_log_.c_str(), 1);
        world.rt().speech.library_name = DS_FAKE_SCREEN_READER;
        world.processes().set({platform::kScreenReaderProcess});
        world.rt().dialogs = &dialogs;
    }

    /// What was said so far, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        std::ifstream in(speech_log_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    void forget_said() { std::filesystem::remove(speech_log_); }
    /// Taps each key a tenth of a second apart, from `t`.
    double keys(double t, std::initializer_list<SDL_Keycode> list) {
        for (SDL_Keycode k : list) input.tap(t += 0.1, k);
        return t;
    }
    /// Taps `key` `count` times.
    double repeat(double t, SDL_Keycode key, int count) {
        for (int i = 0; i < count; ++i) input.tap(t += 0.1, key);
        return t;
    }

    std::filesystem::path speech_log_;
    ScriptedDialogs dialogs;
    GameAudio audio;
};

}  // namespace ds::test
