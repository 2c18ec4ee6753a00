#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/fakes.h"

namespace ds::platform {
namespace {

const std::string kChild = DS_TEST_CHILD;

std::vector<std::string> split_at_zeros(const std::string& out) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\0') continue;
        parts.push_back(out.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Shells' and command lines' special characters, quotes, backslashes before
// quotes and at the end, empty arguments and text beyond ASCII: each must
// arrive as one argument, unchanged.
TEST(RunChild, ArgumentsReachTheProgramLiterally) {
    test::TempCwd cwd;
    const std::vector<std::string> args = {"$(touch pwned)",
                                           "; touch pwned",
                                           "`touch pwned`",
                                           "a b",
                                           "",
                                           "say \"hi\"",
                                           "trailing\\",
                                           "back\\\\\"slash",
                                           "\\\\server\\share\\",
                                           "tab\there",
                                           "%PATH%",
                                           "^&|<>",
                                           "\"",
                                           "olá ünï €"};
    std::vector<std::string> argv = {kChild, "args"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_child({.argv = argv});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(split_at_zeros(run->out), args);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(RunChild, CapturesOutputErrorAndExitCode) {
    auto run = run_child({.argv = {kChild, "say", "out", "err", "3"}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "err");
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->timed_out);
}

// Larger than a pipe's buffer both ways: the input must be fed while the
// output is read, or both sides wait for ever.
TEST(RunChild, DeliversLargeInputWhileReadingOutput) {
    std::string input(1 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
    input[7] = '\r';
    input[8] = '\0';
    auto run = run_child({.argv = {kChild, "cat"}, .stdin_data = input, .timeout_seconds = 60.0});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out.size(), input.size());
    EXPECT_TRUE(run->out == input);
}

TEST(RunChild, KillsAChildThatOutlivesItsLimit) {
    const auto start = std::chrono::steady_clock::now();
    auto run = run_child({.argv = {kChild, "sleep", "30"}, .timeout_seconds = 0.5});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A grandchild keeps the output pipe open after the child ends; the run
// must end with the child, not with the grandchild.
TEST(RunChild, EndsWithTheChildEvenIfAGrandchildHoldsItsOutput) {
    test::TempCwd cwd;
    const auto marker = cwd.path() / "grandchild-runs";
    std::ofstream(marker).put('x');
    auto run =
        run_child({.argv = {kChild, "hold-output", marker.string()}, .timeout_seconds = 20.0});
    std::filesystem::remove(marker);
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out, "started");
}

TEST(RunChild, HonoursTheWorkingFolder) {
    test::TempCwd cwd;
    std::filesystem::create_directory("inner");
    auto run = run_child({.argv = {kChild, "cwd"}, .working_dir = cwd.path() / "inner"});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_TRUE(std::filesystem::equivalent(from_utf8(run->out), cwd.path() / "inner")) << run->out;
}

TEST(RunChild, SetsItsEnvironmentOverTheInheritedOne) {
    setenv("DS_CHILD_KEPT", "kept", 1);
    setenv("DS_CHILD_REPLACED", "old", 1);
    auto run =
        run_child({.argv = {kChild, "env", "DS_CHILD_KEPT", "DS_CHILD_REPLACED", "DS_CHILD_NEW"},
                   .env = {{"DS_CHILD_REPLACED", "new"}, {"DS_CHILD_NEW", "a b=c ü"}}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->out, "kept new a b=c ü ");
    EXPECT_STREQ(getenv("DS_CHILD_REPLACED"), "old");
}

TEST(RunChild, ProgramThatCannotStartIsAnError) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"dunestomp-no-such-program"}, std::vector<std::string>{}}) {
        auto run = run_child({.argv = argv});
        EXPECT_FALSE(run.ok());
    }
    auto bad_dir =
        run_child({.argv = {kChild, "say", "", "", "0"}, .working_dir = "/nonexistent-folder"});
    EXPECT_FALSE(bad_dir.ok());
}

TEST(StartDetached, StartsInItsFolderWithoutWaiting) {
    test::TempCwd cwd;
    std::filesystem::create_directory("inner");
    ASSERT_TRUE(start_detached({kChild, "touch", "made"}, cwd.path() / "inner").ok());
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(cwd.path() / "inner" / "made"); }));

    Status missing = start_detached({"dunestomp-no-such-program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("dunestomp-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace ds::platform
