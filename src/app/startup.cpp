#include "app/startup.h"

#include <exception>
#include <string>

#include "audio/device.h"
#include "game/sound_manager.h"
#include "menus/engine/dlgplayer.h"
#include "menus/menu.h"
#include "platform/paths.h"
#include "shell/constants.h"
#include "shell/savedata.h"
#include "shell/speech.h"
#include "window/input.h"
#include "window/window.h"

namespace ds {

std::filesystem::path prepare_process(const std::filesystem::path& app_dir) {
    std::error_code ec;
    std::filesystem::current_path(app_dir, ec);
    const auto internal = app_dir / "_internal";
    if (std::filesystem::is_directory(internal, ec)) {
        (void)platform::add_library_dir(internal);
        return internal;
    }
    return app_dir;
}

bool setting_is_true(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

void shutdown(Log& log) {
    if (auto st = shutdown_window_layer(); !st)
        log.error("Error while closing the window layer", st.error().message);
    audio_manager().cleanup(false);
    if (auto st = audio::shutdown_openal(); !st)
        log.error("Error while closing OpenAL", st.error().message);
}

namespace {

enum class Leave { normal, end_program, stopped };

// Steps 5 to 11 of start-up; an Error is an error that nothing handled.
Result<Leave> guarded(Runtime& rt) {
    const std::string version = constants::VERSION;
    auto screen = Screen::open(800, 600, "Dunestomp! v" + version);
    if (!screen) return screen.error();

    Json play_logo;
    {
        SaveData save(rt.deployment.settings_key);
        play_logo = save.get("play_logo");
    }

    Speech speech(rt.speech);
    speech.speak("Welcome to Dunestomp!");

    if (setting_is_true(play_logo)) DlgPlayer(rt).play_audio("./sounds/logo.ogg");

    for (;;) {
        auto result = menu(rt, **screen);
        if (!result) return result.error();
        if (*result == kEndProgram) return Leave::end_program;
        if (*result == "exit") break;
    }

    speech.speak("Thanks for playing!");
    speech.wait_until_handed_over(2.0);
    return Leave::normal;
}

}  // namespace

int run_session(Runtime& rt, Log& log) {
    if (auto st = init_window_layer(); !st) {
        log.error("Unhandled error in main loop", st.error().message);
        shutdown(log);
        return 1;
    }

    Result<Leave> outcome = fail("no outcome");
    try {
        outcome = guarded(rt);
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
        shutdown(log);
        return 1;
    }
    if (*outcome != Leave::end_program) log.info("Game closed normally");
    shutdown(log);
    return 0;
}

}  // namespace ds
