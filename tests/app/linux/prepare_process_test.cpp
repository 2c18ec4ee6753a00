// Start-up's library search path where PATH is absent, by Linux's rules.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/fakes.h"

namespace ds {
namespace {

// No PATH at all: the system's default search stays reachable, and no
// empty entry slips in (that would search the working folder).
TEST(PrepareProcess, AbsentPathKeepsTheSystemsDefaultSearch) {
    test::TempCwd cwd;
    const auto app = cwd.path() / "app";
    std::filesystem::create_directories(app / "_internal");
    unsetenv("PATH");
    prepare_process(app);
    const std::string path = std::getenv("PATH");
    EXPECT_EQ(path.rfind((app / "_internal").string() + ":/", 0), 0u) << path;
    EXPECT_NE((path + ":").find(":/usr/bin:"), std::string::npos) << path;
    EXPECT_EQ(path.find("::"), std::string::npos) << path;
    EXPECT_NE(path.back(), ':') << path;
}

}  // namespace
}  // namespace ds
