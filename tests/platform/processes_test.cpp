#include "platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/fakes.h"

extern char** environ;

namespace ds::platform {
namespace {

bool listed(const std::string& name) {
    auto all = running_processes();
    return std::any_of(all.begin(), all.end(), [&](const ProcessName& p) { return p.name == name; });
}

bool wait_until_listed(const std::string& name, bool wanted) {
    for (int i = 0; i < 200; ++i) {
        if (listed(name) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t start_copy_of_sleep(const std::filesystem::path& program) {
    std::filesystem::copy_file("/bin/sleep", program);
    std::string arg0 = program.string();
    std::string seconds = "30";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

TEST(ProcessNames, SeesTheScreenReaderProcessName) {
    test::TempCwd cwd;
    pid_t pid = start_copy_of_sleep(cwd.path() / "nvda.exe");
    EXPECT_TRUE(wait_until_listed("nvda.exe", true));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Longer than the 15 characters that /proc/<pid>/comm keeps, and unique, so
// that no other program on the machine can stand in for it when it is gone.
TEST(ProcessNames, SeesALongNameComeAndGo) {
    test::TempCwd cwd;
    const std::string name = "dunestomp-process-" + std::to_string(getpid());
    pid_t pid = start_copy_of_sleep(cwd.path() / name);
    EXPECT_TRUE(wait_until_listed(name, true));
    // One look at that process gives the same names as the whole list.
    const auto names = process_names(pid);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), name.substr(0, 15)), names.end()) << "the short name too";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(wait_until_listed(name, false));
    EXPECT_TRUE(process_names(pid).empty()) << "a process that is gone has no names";
}

}  // namespace
}  // namespace ds::platform
