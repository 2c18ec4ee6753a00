#pragma once
// The dialogs spoken by the game itself when no screen reader runs: what a
// screen reader would say (the title and intro as a dialog opens, the focused
// control's name, role and value, typed characters, every alert's text).
#include <memory>
#include <string>

#include "shell/runtime.h"
#include "shell/translator.h"

class wxEvent;
class wxTopLevelWindow;
class wxWindow;

namespace ds::dialogs {

class SelfVoice {
public:
    /// Looks once whether a screen reader runs; with one it stays silent.
    explicit SelfVoice(const Runtime& rt);
    SelfVoice(const SelfVoice&) = delete;
    SelfVoice& operator=(const SelfVoice&) = delete;

    bool active() const { return active_; }
    /// Speaks `text` as it stands, when active.
    void say(const std::string& text);
    /// A dialog has opened with the focus on `focused`: its title, its intro
    /// and that control, in one text so that none cuts another off.
    void opened(wxTopLevelWindow* dialog, const std::string& intro, wxWindow* focused);
    /// The dialog open before the one that closed, which has the focus again.
    wxWindow* open_dialog() const { return open_; }
    void back_to(wxWindow* dialog) { open_ = dialog; }
    /// Looks at every event while a dialog is open (focus, typing, choices).
    void on_event(wxEvent& event);
    /// What is said for `control`: its name, role word and value.
    std::string describe(wxWindow* control) const;

private:
    Translator tr_;
    bool active_ = false;
    wxWindow* open_ = nullptr;  // no focus is told before the dialog's own text
    wxWindow* told_ = nullptr;  // the control told last
};

/// While it lives, every dialog of ours speaks through `voice`.
class VoiceScope {
public:
    explicit VoiceScope(SelfVoice& voice);
    ~VoiceScope();
    VoiceScope(const VoiceScope&) = delete;
    VoiceScope& operator=(const VoiceScope&) = delete;

private:
    SelfVoice* before_;
};

/// The voice of the dialog now open, or nullptr.
SelfVoice* current_voice();

}  // namespace ds::dialogs
