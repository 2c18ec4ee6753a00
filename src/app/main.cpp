// The game program's entry point. It reads no arguments.
#include <iostream>
#include <random>

#include "dialogs/dialogs.h"
#include "platform/browser.h"
#include "platform/paths.h"
#include "shell/constants.h"
#include "window/input.h"
#include "app/log.h"
#include "app/program_clock.h"
#include "app/startup.h"

int main() {
    // Before any other thread starts, so every thread leaves the signals to us.
    ds::route_stop_signals_to_input();
    const auto app_dir = ds::platform::executable_dir();
    // Before any library is loaded: our folder and our own libraries.
    const auto base_dir = ds::prepare_process(app_dir);

    ds::Log log(std::cerr);
    log.info(std::string("Starting Dunestomp v") + ds::constants::VERSION);

    ds::ProgramClock clock;
    ds::Random random(std::random_device{}());
    ds::SdlInput input;
    ds::Runtime rt{ds::Deployment::load(app_dir), clock, random, input,
                   ds::SpeechEnv::platform_default(base_dir),
                   [](const std::string& url) { ds::platform::open_in_browser(url); }};
    // The dialog toolkit, once started, stays up until the program ends.
    ds::WxDialogs dialogs;
    rt.dialogs = &dialogs;
    return ds::run_session(rt, log);
}
