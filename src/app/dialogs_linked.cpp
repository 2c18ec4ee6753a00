#include "app/program_dialogs.h"
#include "dialogs/dialogs.h"
#include "platform/stop_signal.h"
#include "window/window.h"

namespace ds {

std::unique_ptr<Dialogs> make_program_dialogs(const std::filesystem::path&) {
    return std::make_unique<WxDialogs>(
        DialogHost{&give_keyboard_to_window, &platform::stop_requested});
}

}  // namespace ds
