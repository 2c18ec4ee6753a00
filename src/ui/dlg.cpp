#include "ui/dlg.h"

#include <optional>

#include "window/input.h"

namespace ds {

Dialog::Dialog(Runtime& rt) : translator(std::make_unique<Translator>(rt)), rt_(rt) {}

bool Dialog::show(const std::string& text) {
    message = text;
    translator->speak(message);
    for (;;) {
        SDL_Event e;
        // Blocks without using the processor until something arrives, then
        // takes the rest of the batch.
        // Without a limit it gives nothing only once the window is gone:
        // nothing can ever answer, so treat it as a dismissal.
        if (!rt_.input.wait(e, -1)) return false;
        std::optional<bool> decision;
        do {
            if (is_key_press(e, SDLK_RETURN)) {
                decision = true;
            } else if (is_key_press(e, SDLK_ESCAPE)) {
                decision = false;
            } else if (is_key_press(e, SDLK_UP) || is_key_press(e, SDLK_DOWN) ||
                       is_key_press(e, SDLK_LEFT) || is_key_press(e, SDLK_RIGHT)) {
                translator->speak(message);
            }
        } while (rt_.input.poll(e));
        if (decision) return *decision;
    }
}

}  // namespace ds
