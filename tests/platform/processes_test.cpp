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
    auto names = running_process_names();
    return std::find(names.begin(), names.end(), name) != names.end();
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
    const std::string name = "dunestomp-process-" + std::to_string(std::random_device{}()) + DS_EXE_SUFFIX;
    NamedProcess process(cwd.path(), name);
    EXPECT_TRUE(wait_until_listed(name, true));
    process.stop();
    EXPECT_TRUE(wait_until_listed(name, false));
}

}  // namespace
}  // namespace ds::platform
