#include "app/program.h"

#include <iostream>
#include <random>

#include "app/log.h"
#include "app/program_clock.h"
#include "app/program_dialogs.h"
#include "app/startup.h"
#include "core/version.h"
#include "platform/browser.h"
#include "platform/paths.h"
#include "window/input.h"

namespace ds {

int run_program() {
    // Before any other thread starts, so every thread leaves the signals to us.
    route_stop_signals_to_input();
    const auto app_dir = platform::executable_dir();
    // Before any library is loaded: our folder and our own libraries.
    const auto base_dir = prepare_process(app_dir);

    Log log(std::cerr);
    log.info(std::string("Starting Dunestomp v") + constants::VERSION);

    ProgramClock clock;
    Random random(std::random_device{}());
    SdlInput input;
    Runtime rt{Deployment::load(app_dir),
               clock,
               random,
               input,
               SpeechEnv::platform_default(base_dir),
               [](const std::string& url) { platform::open_in_browser(url); }};
    // The dialog toolkit, once started, stays up until the program ends.
    const auto dialogs = make_program_dialogs(base_dir);
    rt.dialogs = dialogs.get();
    return run_session(rt, log);
}

}  // namespace ds
