// Opens one of the program's dialogs beside a real SDL window, for the checks
// that drive it under Xvfb (dialog_check.py). It reports on standard output,
// one line each:
//   sdl-window <xid>          the SDL window is open
//   dialog <xid> <title>      a dialog of ours is shown
//   result <json>             what the dialog gave back
//   settings <json>           config.dat as it was left
//   sdl-key <name>            a key press reached the SDL window (at any time)
//   done
// Usage: ds_dialog_probe <dialog> [--arg TEXT] [--settings JSON] [--no-screen-reader]
//   <dialog>: name (--arg: the current name), first_run, club_login, ticket,
//             message (--arg: its text), or run: first_run, name, club_login,
//             ticket and a message box one after another, a result line each
//   --settings: members stored before it opens
//   --no-screen-reader: none runs, so the dialogs speak for themselves
//             through the system voice (SPEECHD_ADDRESS names the stand-in)
// The site is the one deployment.json in the working folder names.
// Speech goes through the stand-in screen reader (DS_SPEECH_LOG names its log).
#include <SDL.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/random.h"
#include "dialogs/club_login_dialog.h"
#include "dialogs/first_run.h"
#include "dialogs/form.h"
#include "dialogs/name_dialog.h"
#include "dialogs/self_voice.h"
#include "dialogs/ticket_form.h"
#include "dialogs/toolkit.h"
#include "platform/stop_signal.h"
#include "settings/savedata.h"
#include "shell/runtime.h"
#include "window/input.h"
#include "window/window.h"

// Last: Xlib defines Status, Bool and more as macros.
#include <SDL_syswm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

namespace {

void report(const std::string& line) { std::cout << line << std::endl; }

// Reports each of our dialogs as it is shown, with its X window id, so the
// checker finds it without searching by title.
class ShowReporter final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_SHOW) return Event_Skip;
        // dynamic_cast: wxDynamicCast casts down before it checks, which is undefined
        // for a control being destroyed.
        auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject());
        if (dialog == nullptr || !static_cast<wxShowEvent&>(event).IsShown()) return Event_Skip;
        GdkWindow* window = gtk_widget_get_window(dialog->GetHandle());
        if (window == nullptr) return Event_Skip;
        report("dialog " + std::to_string(gdk_x11_window_get_xid(window)) + " " +
               dialog->GetTitle().utf8_string());
        return Event_Skip;
    }
};

struct Options {
    std::string dialog;
    std::string arg;
    std::string settings;
    bool screen_reader = true;
    bool stop_closes = false;  ///< a stop signal closes the dialog, as in the program
};

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options o;
    o.dialog = argv[1];
    for (int i = 2; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--no-screen-reader") {
            o.screen_reader = false;
            --i;
        } else if (flag == "--stop-closes") {
            o.stop_closes = true;
            --i;
        } else if (i + 1 >= argc) {
            return std::nullopt;
        } else if (flag == "--arg")
            o.arg = argv[i + 1];
        else if (flag == "--settings")
            o.settings = argv[i + 1];
        else
            return std::nullopt;
    }
    return o;
}

// Each dialog with the voice that speaks it while no screen reader runs, as
// the program's dialogs object gives it.
template <typename Call>
ds::Json voiced(const ds::Runtime& rt, Call&& call) {
    ds::dialogs::SelfVoice voice(rt);
    const ds::dialogs::VoiceScope scope(voice);
    return call();
}

ds::Json run_dialog(const std::string& dialog, const Options& o, ds::Runtime& rt) {
    ds::Translator tr(rt);
    if (dialog == "name")
        return voiced(rt, [&] {
            auto typed = ds::dialogs::ask_player_name(tr, o.arg);
            return typed ? ds::Json(*typed) : ds::Json();
        });
    if (dialog == "first_run")
        return voiced(rt, [&] {
            return ds::Json(ds::dialogs::run_first_config(rt) == ds::FirstRun::confirmed
                                ? "confirmed"
                                : "end_program");
        });
    if (dialog == "ticket")
        return voiced(rt, [&] {
            auto sent = ds::TicketForm(rt).show();
            return sent ? *sent : ds::Json();
        });
    if (dialog == "club_login")
        return voiced(rt, [&] {
            ds::SaveData save(rt.deployment.settings_key);
            return ds::Json(ds::dialogs::log_in_club(rt.deployment, tr, save));
        });
    if (dialog == "message")
        return voiced(rt, [&] {
            return ds::Json(ds::dialogs::message_box(
                                nullptr, tr, o.arg.empty() ? "All fields are required!" : o.arg,
                                "Error", wxOK | wxICON_ERROR) == wxID_OK);
        });
    std::cerr << "probe: no dialog " << dialog << "\n";
    std::exit(2);
}

// Every key press SDL queues for its window, reported as it is queued:
// also one that the program drops before any loop reads it.
int SDLCALL report_sdl_key(void*, SDL_Event* e) {
    if (e->type == SDL_KEYDOWN && e->key.repeat == 0)
        report(std::string("sdl-key ") + SDL_GetKeyName(e->key.keysym.sym));
    return 1;
}

// Key presses that reach the SDL window once the dialog is gone, until
// Escape or a quiet spell of `seconds`.
void echo_sdl_keys(double seconds) {
    Uint32 last = SDL_GetTicks();
    for (;;) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 50) == 1) {
            if (e.type == SDL_KEYDOWN && e.key.repeat == 0) {
                if (e.key.keysym.sym == SDLK_ESCAPE) return;
                last = SDL_GetTicks();
            }
        }
        if (SDL_GetTicks() - last > seconds * 1000) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: ds_dialog_probe <dialog> [--arg TEXT] [--settings JSON]\n";
        return 2;
    }
    auto screen = ds::Window::open(320, 200, "Dunestomp probe");
    if (!screen) {
        std::cerr << "probe: " << screen.error().message << "\n";
        return 1;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(screen->handle(), &info) == SDL_TRUE)
        report("sdl-window " + std::to_string(info.info.x11.window));

    ds::SteadyClock clock;
    ds::Random random(std::random_device{}());
    ds::SdlInput input;
    const ds::Deployment deployment = ds::Deployment::load(std::filesystem::current_path());
    ds::SpeechEnv speech = ds::SpeechEnv::platform_default(std::filesystem::current_path());
    speech.library_name = DS_FAKE_SCREEN_READER;
    // The screen reader runs, as one process of the list that stands alone;
    // or no process at all runs.
    const bool reader = options->screen_reader;
    speech.list_processes = [reader] {
        return reader ? std::vector<ds::platform::ProcessName>{{1, "nvda.exe"}}
                      : std::vector<ds::platform::ProcessName>{};
    };
    speech.process_names = nullptr;
    ds::Runtime rt{deployment, clock, random, input, speech, nullptr};
    if (!options->settings.empty()) {
        ds::SaveData save(deployment.settings_key);
        const ds::Json wanted = ds::Json::parse(options->settings);
        for (const auto& [key, value] : wanted.items()) save.set(key, value);
    }

    SDL_AddEventWatch(report_sdl_key, nullptr);
    if (options->stop_closes) ds::platform::catch_stop_signals(nullptr);
    auto toolkit = ds::dialogs::Toolkit::start(
        {&ds::give_keyboard_to_window,
         options->stop_closes ? &ds::platform::stop_requested : nullptr});
    if (!toolkit) {
        std::cerr << "probe: " << toolkit.error().message << "\n";
        return 1;
    }
    ShowReporter reporter;
    wxEvtHandler::AddFilter(&reporter);
    if (options->dialog == "run") {
        for (const char* d : {"first_run", "name", "club_login", "ticket", "message"})
            report("result " + run_dialog(d, *options, rt).dump());
    } else {
        report("result " + run_dialog(options->dialog, *options, rt).dump());
    }
    wxEvtHandler::RemoveFilter(&reporter);
    report("settings " + ds::SaveData(deployment.settings_key).data().dump());
    echo_sdl_keys(10.0);
    report("done");
    screen->close();
    return 0;
}
