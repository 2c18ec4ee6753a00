// The dialogs' module: loaded at the first dialog, not at start-up, and a
// module that cannot be loaded fails each dialog as one that cannot be shown.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/program_dialogs.h"
#include "support/sdl/scripted_input.h"
#include "support/world.h"

namespace ds {
namespace {

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find(name) != std::string::npos;
}

struct DialogModule : ::testing::Test {
    test::FakeClock clock;
    test::ScriptedInput input{clock};
    test::World world{input, clock};
};

TEST_F(DialogModule, MissingModuleFailsEveryDialogAndIsReportedOnce) {
    test::TempCwd cwd;
    auto dialogs = make_program_dialogs(cwd.path() / "nowhere");
    Translator tr(world.rt());
    testing::internal::CaptureStdout();
    const auto first = dialogs->first_config(world.rt());
    const auto again = dialogs->first_config(world.rt());
    EXPECT_FALSE(dialogs->ask_player_name(world.rt(), tr, "Ann").has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message.find("nowhere"), std::string::npos) << first.error().message;
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first.error().message);
    EXPECT_EQ(out.rfind("[Dialogs] cannot load "), 0u) << out;
    EXPECT_EQ(out.find("[Dialogs]", 1), std::string::npos) << out;
}

// Without a display the toolkit cannot start: the answer then comes from
// inside the module, which shows it was loaded and made the dialogs.
TEST_F(DialogModule, LoadedAtTheFirstDialogOnly) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto dialogs = make_program_dialogs(DS_TEST_DIALOGS_DIR);
    EXPECT_FALSE(mapped("libdunestomp_dialogs")) << "loaded before the first dialog";
    EXPECT_FALSE(mapped("libwx_"));
    testing::internal::CaptureStdout();
    const auto first = dialogs->first_config(world.rt());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mapped("libdunestomp_dialogs"));
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message.find("dialog toolkit could not start"), std::string::npos)
        << first.error().message;
    EXPECT_NE(out.find("[Dialogs] the dialog toolkit could not start"), std::string::npos) << out;
}

}  // namespace
}  // namespace ds
