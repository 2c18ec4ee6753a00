#pragma once
// The spoken message dialog: says a message and waits for Enter or Escape.
#include <memory>
#include <string>

#include "shell/runtime.h"
#include "shell/translator.h"

namespace ds {

class Dialog {
public:
    /// Makes the dialog's own translator; the message is empty.
    explicit Dialog(Runtime& rt);

    /// Says the message and waits: true for Enter, false for Escape; the
    /// arrow keys say it again. The whole batch of pending events is handled
    /// before the dialog decides, so the later of Enter and Escape wins.
    bool show(const std::string& message);
    /// `show`, for an error.
    bool error(const std::string& message) { return show(message); }
    /// `show`, for information.
    bool info(const std::string& message) { return show(message); }

    std::unique_ptr<Translator> translator;
    std::string message;

private:
    Runtime& rt_;
};

}  // namespace ds
