#include <iostream>
#include <optional>
#include <utility>

#include "app/program_dialogs.h"
#include "platform/dynlib.h"
#include "platform/stop_signal.h"
#include "window/window.h"

namespace ds {
namespace {

class ModuleDialogs final : public Dialogs {
public:
    explicit ModuleDialogs(std::filesystem::path path) : path_(std::move(path)) {}

    Result<FirstRun> first_config(const Runtime& rt) override {
        if (Dialogs* d = loaded()) return d->first_config(rt);
        return *failed_;
    }
    std::optional<std::string> ask_player_name(const Runtime& rt, const Translator& tr,
                                               const std::string& current) override {
        if (Dialogs* d = loaded()) return d->ask_player_name(rt, tr, current);
        return std::nullopt;
    }
    bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) override {
        Dialogs* d = loaded();
        return d != nullptr && d->log_in_club(rt, tr, save);
    }
    void contact_form(const Runtime& rt) override {
        if (Dialogs* d = loaded()) d->contact_form(rt);
    }

private:
    // Loads once; a failure is reported once and kept.
    Dialogs* loaded() {
        if (inner_ || failed_) return inner_.get();
        auto lib = platform::DynLib::open(path_, platform::DynLib::Unload::never);
        if (!lib) return failure(lib.error());
        auto open = reinterpret_cast<OpenDialogsFn>(lib->symbol(kOpenDialogsSymbol));
        if (open == nullptr) return failure(fail(path_.string() + " has no " + kOpenDialogsSymbol));
        const DialogHost host{&give_keyboard_to_window, &platform::stop_requested};
        inner_.reset(open(&host));
        if (!inner_) return failure(fail("the dialogs could not be made"));
        lib_ = std::move(*lib);
        return inner_.get();
    }

    Dialogs* failure(Error error) {
        std::cout << "[Dialogs] " << error.message << std::endl;
        failed_ = std::move(error);
        return nullptr;
    }

    std::filesystem::path path_;
    platform::DynLib lib_;  // before inner_, so it outlives the dialogs it made
    std::unique_ptr<Dialogs> inner_;
    std::optional<Error> failed_;
};

}  // namespace

std::unique_ptr<Dialogs> make_program_dialogs(const std::filesystem::path& library_dir) {
    return std::make_unique<ModuleDialogs>(library_dir / DUNESTOMP_DIALOGS_MODULE_FILE);
}

}  // namespace ds
