#include "platform/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "support/fakes.h"

namespace ds::platform {
namespace {

bool listed(const std::string& name) {
    auto all = running_processes();
    return std::any_of(all.begin(), all.end(),
                       [&](const ProcessName& p) { return p.name == name; });
}

bool wait_until_listed(const std::string& name, bool wanted) {
    for (int i = 0; i < 500; ++i) {
        if (listed(name) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/// A copy of the test child under `name`, running until it is stopped.
class NamedProcess {
public:
    explicit NamedProcess(const std::filesystem::path& dir, const std::string& name)
        : marker_(dir / (name + ".runs")) {
        const auto program = dir / name;
        std::filesystem::copy_file(DS_TEST_CHILD, program);
        std::ofstream(marker_).put('x');
        EXPECT_TRUE(start_detached({program.string(), "wait-while", marker_.string()}).ok());
    }
    ~NamedProcess() { stop(); }
    void stop() {
        std::error_code ec;
        std::filesystem::remove(marker_, ec);
    }

private:
    std::filesystem::path marker_;
};

TEST(ProcessNames, SeesTheScreenReaderProcessName) {
    test::TempCwd cwd;
    NamedProcess reader(cwd.path(), "nvda.exe");
    EXPECT_TRUE(wait_until_listed("nvda.exe", true));
}

// Longer than the 15 characters that Linux keeps of a process name, and
// unique, so that no other program on the machine can stand in for it.
TEST(ProcessNames, SeesALongNameComeAndGo) {
    test::TempCwd cwd;
    const std::string name =
        "dunestomp-process-" + std::to_string(std::random_device{}()) + DS_EXE_SUFFIX;
    NamedProcess process(cwd.path(), name);
    EXPECT_TRUE(wait_until_listed(name, true));
    // One look at that process gives the same names as the whole list.
    int pid = 0;
    for (const auto& p : running_processes())
        if (p.name == name) pid = p.pid;
    ASSERT_NE(pid, 0);
    const auto names = process_names(pid);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    if (std::string(DS_EXE_SUFFIX).empty()) {  // Linux keeps a short name of 15 characters too
        EXPECT_NE(std::find(names.begin(), names.end(), name.substr(0, 15)), names.end())
            << "the short name too";
    }
    process.stop();
    EXPECT_TRUE(wait_until_listed(name, false));
    // Gone from the list first, then reaped: its own look follows shortly.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = process_names(pid).empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "a process that is gone has no names";
}

}  // namespace
}  // namespace ds::platform
