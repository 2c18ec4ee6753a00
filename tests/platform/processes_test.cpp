#include "platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fakes.h"

extern char** environ;

namespace ds::platform {
namespace {

bool listed(const std::string& name) {
    auto names = running_process_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool wait_until_listed(const std::string& name, bool wanted) {
    for (int i = 0; i < 200; ++i) {
        if (listed(name) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The screen reader's process name, and one longer than the 15 characters
// that /proc/<pid>/comm keeps.
TEST(ProcessNames, SeesAProcessAppearAndGo) {
    for (const std::string name : {"nvda.exe", "dunestomp-long-process-name"}) {
        test::TempCwd cwd;
        auto program = cwd.path() / name;
        std::filesystem::copy_file("/bin/sleep", program);

        std::string arg0 = program.string();
        std::string seconds = "30";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);

        EXPECT_TRUE(wait_until_listed(name, true)) << name;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(wait_until_listed(name, false)) << name;
    }
}

}  // namespace
}  // namespace ds::platform
