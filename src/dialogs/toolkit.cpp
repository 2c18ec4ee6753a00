#include "dialogs/toolkit.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "dialogs/form.h"
#include "dialogs/native.h"
#include "dialogs/self_voice.h"

namespace ds::dialogs {

namespace {

bool g_started = false;
DialogHost g_host;
// Dialogs open one above the other; only the top one's loop runs.
int g_depth = 0;
constexpr int kStopLookMs = 100;

// The toolkit's own log would pop up message boxes of its own (a missing
// image handler, a failed system call); the program reports what it needs.
class QuietLog final : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

class ToolkitApp final : public wxApp {
public:
    bool OnInit() override { return true; }
};

bool g_keys_dropped = false;

bool is_key_event(wxEventType type) {
    return type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN || type == wxEVT_KEY_UP ||
           type == wxEVT_CHAR;
}

// Sees every event of every dialog: drops keys during a wait, and lets the
// self-voice hear focus moves and typing.
class DialogEvents final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (g_keys_dropped && is_key_event(event.GetEventType())) return Event_Processed;
        if (SelfVoice* voice = current_voice()) voice->on_event(event);
        return Event_Skip;
    }
};

DialogEvents g_events;

}  // namespace

Result<Toolkit> Toolkit::start(DialogHost host) {
    if (g_started) return fail("the dialog toolkit is already started");
    static int argc = 1;
    static char name[] = "Dunestomp";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new ToolkitApp);
    // On failure wxEntryStart has deleted the application object.
    if (!wxEntryStart(argc, argv)) return fail("the dialog toolkit could not start (no display?)");
    delete wxLog::SetActiveTarget(new QuietLog);
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return fail("the dialog toolkit could not start");
    }
    g_started = true;
    g_host = host;
    wxEvtHandler::AddFilter(&g_events);
    Toolkit toolkit;
    toolkit.started_ = true;
    return toolkit;
}

Toolkit& Toolkit::operator=(Toolkit&& other) noexcept {
    if (this != &other) {
        stop();
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

Toolkit::~Toolkit() { stop(); }

void Toolkit::stop() {
    if (!started_) return;
    started_ = false;
    g_started = false;
    g_host = {};
    wxEvtHandler::RemoveFilter(&g_events);
    if (wxTheApp != nullptr) wxTheApp->OnExit();
    wxEntryCleanup();
}

void drop_keys(bool dropped) { g_keys_dropped = dropped; }

bool stop_was_requested() { return g_host.stop_requested != nullptr && g_host.stop_requested(); }

int run_modal(std::unique_ptr<wxDialog> dialog, wxWindow* first_field, bool alert,
              const std::string& intro) {
    wxDialog* shown = dialog.get();
    wxWindow* below = shown->GetParent();
    native::set_role(shown, alert ? native::Role::alert : native::Role::dialog);
    if (!intro.empty()) native::set_description(shown, wx_text(intro));
    SelfVoice* voice = current_voice();
    wxWindow* voiced_before = voice != nullptr ? voice->open_dialog() : nullptr;
    // Once the modal loop runs: the dialog is mapped by then.
    shown->CallAfter([shown, first_field, voice, intro] {
        native::take_keyboard(shown);
        if (first_field != nullptr) first_field->SetFocus();
        if (voice != nullptr) voice->opened(shown, intro, first_field);
    });
    if (first_field != nullptr) first_field->SetFocus();
    // A modal loop reads no input seam: a stop signal is looked for here,
    // and closes the dialog as Cancel would, so the program can end.
    wxTimer stop_watch;
    const int depth = ++g_depth;
    if (g_host.stop_requested != nullptr) {
        stop_watch.Bind(wxEVT_TIMER, [shown, depth](wxTimerEvent&) {
            if (depth == g_depth && g_host.stop_requested() && shown->IsModal())
                shown->EndModal(wxID_CANCEL);
        });
        stop_watch.Start(kStopLookMs);
    }
    const int code = shown->ShowModal();
    stop_watch.Stop();
    --g_depth;
    if (voice != nullptr) voice->back_to(voiced_before);
    // Deleted at once: there is no idle time in which a Destroy() would end it.
    dialog.reset();
    native::settle();
    if (auto* parent = dynamic_cast<wxTopLevelWindow*>(below)) {
        native::take_keyboard(parent);
    } else if (below != nullptr) {
        below->Raise();
    } else if (g_host.keyboard_back != nullptr) {
        g_host.keyboard_back();
    }
    return code;
}

}  // namespace ds::dialogs
