// A save cut short by the process being killed: a saver child, ended by the
// time limit of run_child (SIGKILL, TerminateProcess) at a random point of
// its saving, must always leave a config.dat that reads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "settings/savedata.h"
#include "support/fakes.h"

namespace ds {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string read_config() {
    std::ifstream in("config.dat", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SaveDataKill, KilledWhileSavingAlwaysLeavesAFileThatReads) {
    test::TempCwd cwd;
    const std::string key = test::test_settings_key();
    { SaveData seed(key); }
    std::mt19937 rng(std::random_device{}());
    std::uniform_real_distribution<double> into_saving(0.0, 0.02);
    // How long the saver takes to start differs from system to system (Wine
    // is slow); learnt from the rounds that ended before it saved at all.
    double start_up = 0.005;
    int cut_saves = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);

    for (int round = 0;
         cut_saves < 100 && round < 400 && std::chrono::steady_clock::now() < deadline; ++round) {
        const std::string before = read_config();
        auto run = platform::run_child({.argv = {DS_TEST_SAVER, key},
                                        .timeout_seconds = start_up + into_saving(rng),
                                        .working_dir = cwd.path()});
        ASSERT_TRUE(run.ok()) << run.error().message;
        ASSERT_TRUE(run->timed_out) << run->exit_code << " " << run->out;

        SCOPED_TRACE("round " + std::to_string(round));
        const std::string after = read_config();
        ASSERT_FALSE(after.empty());
        CaptureStdout();
        SaveData reread(key);
        ASSERT_EQ(GetCapturedStdout(), "");
        if (after == before)
            start_up *= 1.5;
        else
            ++cut_saves;
    }
    EXPECT_GE(cut_saves, 20) << "the saver was mostly killed before it saved";
}

}  // namespace
}  // namespace ds
