// Linux: what a started program inherits of the game's signal settings.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace ds::platform {
namespace {

// The program ignores SIGPIPE; the programs it starts must not inherit that.
TEST(RunChild, ChildStartsWithSigpipeAtItsDefault) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    auto run = run_child({.argv = {"sh", "-c", "grep SigIgn /proc/self/status"}});
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(run.ok()) << run.error().message;
    const std::string& line = run->out;
    const auto ignored =
        std::stoull(line.substr(line.find_first_of("0123456789abcdef", 7)), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace ds::platform
