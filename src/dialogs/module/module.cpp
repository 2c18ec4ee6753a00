// The dialogs as a module of their own: the program loads it at the first
// dialog, so the toolkit's libraries are not loaded at start-up.
#include <exception>
#include <iostream>
#include <string>

#include "dialogs/dialogs.h"

namespace ds {
namespace {

// Nothing thrown inside the module reaches the program: a call that throws
// is reported and answers as a dialog that could not be shown.
template <typename T, typename Call>
T guarded(T fallback, Call&& call) {
    std::string why = "unknown error";
    try {
        return call();
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    std::cout << "[Dialogs] " << why << std::endl;
    return fallback;
}

class GuardedDialogs final : public Dialogs {
public:
    explicit GuardedDialogs(DialogHost host) : inner_(host) {}

    Result<FirstRun> first_config(const Runtime& rt) override {
        return guarded<Result<FirstRun>>(fail("the first-run setup failed"),
                                         [&] { return inner_.first_config(rt); });
    }
    std::optional<std::string> ask_player_name(const Runtime& rt, const Translator& tr,
                                               const std::string& current) override {
        return guarded<std::optional<std::string>>(
            std::nullopt, [&] { return inner_.ask_player_name(rt, tr, current); });
    }
    bool log_in_club(const Runtime& rt, const Translator& tr, SaveData& save) override {
        return guarded(false, [&] { return inner_.log_in_club(rt, tr, save); });
    }
    void contact_form(const Runtime& rt) override {
        guarded(0, [&] {
            inner_.contact_form(rt);
            return 0;
        });
    }

private:
    WxDialogs inner_;
};

}  // namespace
}  // namespace ds

extern "C" __attribute__((visibility("default"))) ds::Dialogs* dunestomp_open_dialogs(
    const ds::DialogHost* host) noexcept {
    try {
        return new ds::GuardedDialogs(host != nullptr ? *host : ds::DialogHost{});
    } catch (...) {
        return nullptr;
    }
}
