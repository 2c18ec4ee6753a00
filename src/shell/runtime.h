#pragma once
// The world a screen runs in, handed down from start-up: one clock, one
// input source, one random source, speech services and deployment settings.
// Tests build one from fakes.
#include "core/clock.h"
#include "core/random.h"
#include "shell/deployment.h"
#include "speech/speech.h"

namespace ds {

class Input;    // window/input.h (needs SDL)
class Dialogs;  // shell/dialogs.h

struct Runtime {
    Deployment deployment;
    Clock& clock;
    Random& random;
    Input& input;
    SpeechEnv speech;
    /// Opens a URL in the default browser (a seam so tests can see it).
    std::function<void(const std::string& url)> open_url;
    /// The modal dialogs (first-run setup, name, club login, contact form);
    /// none where no screen opens one.
    Dialogs* dialogs = nullptr;
};

}  // namespace ds
