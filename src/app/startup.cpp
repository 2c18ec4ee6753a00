#include "app/startup.h"

#include <exception>
#include <string>

#include "core/version.h"
#include "game/game.h"
#include "menus/menu.h"
#include "platform/paths.h"
#include "selfupdate/updater.h"
#include "settings/savedata.h"
#include "settings/stored_value.h"
#include "shell/dialogs.h"
#include "shell/translator.h"
#include "speech/speech.h"
#include "ui/dlgplayer.h"
#include "window/input.h"
#include "window/window.h"

namespace ds {

std::filesystem::path prepare_process(const std::filesystem::path& app_dir) {
    std::error_code ec;
    std::filesystem::current_path(app_dir, ec);
    const auto internal = app_dir / "_internal";
    if (std::filesystem::is_directory(internal, ec)) {
        platform::add_library_dir(internal);
        return internal;
    }
    return app_dir;
}

void shutdown(Log& log, GameAudio& audio, Window* window) {
    if (window != nullptr) window->close();
    if (auto st = shutdown_openal(audio); !st)
        log.error("Error while closing OpenAL", st.error().message);
}

namespace {

enum class Leave { normal, end_program, stopped };

// Steps 5 to 11 of start-up; an Error is an error that nothing handled.
Result<Leave> guarded(Runtime& rt, Window& window, GameAudio& audio) {
    if (Updater(rt, window).check_for_updates()) return Leave::end_program;
    // A hand-over that failed after closing the window: the game goes on, so
    // it gets its window back (nothing when it stayed open).
    if (auto st = window.reopen(); !st) return st.error();

    // A new installation: the first-run setup, before the welcome. Up to its
    // choice nothing is written, so a new file is written once, with it.
    const auto reading = SaveData::NewFile::at_first_set;
    if (!setting_is_true(SaveData(rt.deployment.settings_key, reading).get("language"))) {
        if (rt.dialogs == nullptr) return fail("no dialogs for the first-run setup");
        auto setup = rt.dialogs->first_config(rt);
        if (!setup) return setup.error();
        if (*setup == FirstRun::end_program) {
            // Left there, the installation keeps the defaults file, as
            // opening a store on no file makes it.
            SaveData(rt.deployment.settings_key);
            return Leave::end_program;
        }
    }
    // Opened again: what the setup stored is seen from here on.
    const SaveData stored(rt.deployment.settings_key, reading);
    const Json play_logo = stored.get("play_logo");
    apply_voice_rate(rt.speech, stored);

    Speech speech(rt.speech);
    speech.speak("Welcome to Dunestomp!");

    if (setting_is_true(play_logo)) DlgPlayer(rt, window).play_audio("./sounds/logo.ogg");

    for (;;) {
        const MenuResult result = menu(rt, window, audio);
        if (result.kind() == MenuResult::Kind::failed) return result.error();
        if (result.kind() == MenuResult::Kind::end_program) return Leave::end_program;
        if (result.kind() == MenuResult::Kind::exit) break;
    }

    speech.speak("Thanks for playing!");
    speech.wait_until_handed_over(2.0);
    return Leave::normal;
}

}  // namespace

int run_session(Runtime& rt, Log& log) {
    GameAudio audio;  // OpenAL opens with the first sound a game decodes
    // Made after the sound pool, so it closes first: the window layer, then OpenAL.
    auto window = Window::open(800, 600, std::string("Dunestomp! v") + constants::VERSION);
    if (!window) {
        log.error("Unhandled error in main loop", window.error().message);
        shutdown(log, audio);
        return 1;
    }

    Result<Leave> outcome = fail("no outcome");
    try {
        outcome = guarded(rt, *window, audio);
    } catch (const StopRequested&) {
        // Stopped from outside: an ordinary ending, without the goodbye and
        // its wait, which could not be heard through to their end anyway.
        outcome = Leave::stopped;
    } catch (const std::exception& e) {
        outcome = fail(e.what());
    } catch (...) {
        outcome = fail("unknown error");
    }

    if (!outcome) {
        log.error("Unhandled error in main loop", outcome.error().message);
        shutdown(log, audio, &*window);
        return 1;
    }
    if (*outcome != Leave::end_program) log.info("Game closed normally");
    shutdown(log, audio, &*window);
    return 0;
}

}  // namespace ds
