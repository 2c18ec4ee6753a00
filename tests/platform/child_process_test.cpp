#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/fakes.h"

namespace ds::platform {
namespace {

TEST(RunChild, ArgumentsReachTheProgramLiterally) {
    test::TempCwd cwd;
    auto run = run_child({.argv = {"echo", "$(touch pwned)", "; touch pwned", "`touch pwned`", "a b"}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, "$(touch pwned) ; touch pwned `touch pwned` a b\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(RunChild, CapturesOutputErrorAndExitCode) {
    auto run = run_child({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, "out\n");
    EXPECT_EQ(run->err, "err\n");
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->timed_out);
}

// Larger than a pipe's buffer both ways: the input must be fed while the
// output is read, or both sides wait for ever.
TEST(RunChild, DeliversLargeInputWhileReadingOutput) {
    std::string input(1 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
    auto run = run_child({.argv = {"cat"}, .stdin_data = input, .timeout_seconds = 60.0});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out, input);
}

TEST(RunChild, KillsAChildThatOutlivesItsLimit) {
    auto run = run_child({.argv = {"sleep", "30"}, .timeout_seconds = 0.5});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_code, -1);
}

// A background grandchild keeps the output pipe open after the child ends;
// the run must end with the child, not with the grandchild.
TEST(RunChild, EndsWithTheChildEvenIfAGrandchildHoldsItsOutput) {
    auto run = run_child({.argv = {"sh", "-c", "sleep 30 & echo $!"}, .timeout_seconds = 20.0});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0);
    int grandchild = std::atoi(run->out.c_str());
    ASSERT_GT(grandchild, 0) << run->out;
    kill(grandchild, SIGKILL);
}

TEST(RunChild, HonoursTheWorkingFolder) {
    test::TempCwd cwd;
    std::filesystem::create_directory("inner");
    auto run = run_child({.argv = {"pwd"}, .working_dir = cwd.path() / "inner"});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, std::filesystem::canonical(cwd.path() / "inner").string() + "\n");
}

TEST(RunChild, SetsItsEnvironmentOverTheInheritedOne) {
    setenv("DS_CHILD_KEPT", "kept", 1);
    setenv("DS_CHILD_REPLACED", "old", 1);
    auto run = run_child({.argv = {"sh", "-c", "echo \"$DS_CHILD_KEPT $DS_CHILD_REPLACED $DS_CHILD_NEW\""},
                          .env = {{"DS_CHILD_REPLACED", "new"}, {"DS_CHILD_NEW", "a b=c"}}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, "kept new a b=c\n");
    EXPECT_STREQ(getenv("DS_CHILD_REPLACED"), "old");
}

TEST(RunChild, ProgramThatCannotStartIsAnError) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"dunestomp-no-such-program"}, std::vector<std::string>{}}) {
        auto run = run_child({.argv = argv});
        EXPECT_FALSE(run.ok());
    }
    auto bad_dir = run_child({.argv = {"true"}, .working_dir = "/nonexistent-folder"});
    EXPECT_FALSE(bad_dir.ok());
}

TEST(StartDetached, StartsInItsFolderWithoutWaiting) {
    test::TempCwd cwd;
    std::filesystem::create_directory("inner");
    ASSERT_TRUE(start_detached({"touch", "made"}, cwd.path() / "inner").ok());
    bool made = false;
    for (int i = 0; i < 500 && !made; ++i) {
        made = std::filesystem::exists(cwd.path() / "inner" / "made");
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(made);

    Status missing = start_detached({"dunestomp-no-such-program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("dunestomp-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace ds::platform

namespace ds::platform {
namespace {

// The program ignores SIGPIPE; the programs it starts must not inherit that.
TEST(RunChild, ChildStartsWithSigpipeAtItsDefault) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    auto run = run_child({.argv = {"sh", "-c", "grep SigIgn /proc/self/status"}});
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(run.ok()) << run.error().message;
    const std::string& line = run->out;
    const auto ignored = std::stoull(line.substr(line.find_first_of("0123456789abcdef", 7)), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace ds::platform
