#include "dialogs/busy.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dialogs/form.h"
#include "dialogs/native.h"
#include "dialogs/toolkit.h"

namespace ds::dialogs {

namespace {

constexpr unsigned long kLookMs = 50;
constexpr int kMaxPendingAfter = 1000;

}  // namespace

wxStaticText* make_busy_notice(wxWindow* parent) {
    wxStaticText* notice = make_label(parent, "");
    native::make_focusable(notice);
    native::read_as_text(notice);
    notice->Hide();
    return notice;
}

bool keep_waiting_on_site(double) { return !stop_was_requested(); }

void wait_on_site(wxStaticText* notice, const std::string& text,
                  const std::function<void()>& work) {
    wxWindow* panel = notice->GetParent();
    wxWindow* focused = wxWindow::FindFocus();
    std::vector<wxWindow*> disabled;
    for (wxWindow* child : panel->GetChildren()) {
        if (child == notice || !child->IsEnabled()) continue;
        child->Disable();
        disabled.push_back(child);
    }
    notice->SetLabel(wxControl::EscapeMnemonics(wx_text(text)));
    notice->Show();
    panel->Layout();
    notice->SetFocus();
    drop_keys(true);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
        }
        done = true;
        wxWakeUpIdle();
    });
    // The dialog's own loop keeps turning: the screen reader reads the
    // notice, and keys reach the filter that drops them.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done) {
        if (loop != nullptr) {
            loop->DispatchTimeout(kLookMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
        }
    }
    worker.join();
    // Keys still queued from the wait go the same way.
    for (int i = 0; loop != nullptr && i < kMaxPendingAfter && loop->Pending(); ++i)
        loop->Dispatch();
    drop_keys(false);

    for (wxWindow* child : disabled) child->Enable();
    notice->Hide();
    panel->Layout();
    if (focused != nullptr && focused->IsShownOnScreen()) focused->SetFocus();
}

}  // namespace ds::dialogs
