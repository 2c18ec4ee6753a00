#pragma once
// A dialog waiting on the site: it says so, takes no input meanwhile, and
// comes back as it was once the answer is in.
#include <functional>
#include <string>

class wxStaticText;
class wxWindow;

namespace ds::dialogs {

/// Runs `work` on a thread of its own while the dialog that holds `notice`
/// keeps answering the screen reader: the notice shows `text` and has the
/// focus (so it is read out, and said by the self-voice), every other
/// control is disabled, and every key pressed is dropped. Afterwards the
/// controls and the focus are back as they were. `work` must not touch the
/// toolkit; what it throws is dropped.
void wait_on_site(wxStaticText* notice, const std::string& text, const std::function<void()>& work);

/// For the site requests made inside `wait_on_site`: a stop signal ends
/// them at once, so the program can end instead of waiting out their limits.
bool keep_waiting_on_site(double elapsed_seconds);

/// The notice for `wait_on_site`, hidden until a wait.
wxStaticText* make_busy_notice(wxWindow* parent);

}  // namespace ds::dialogs
