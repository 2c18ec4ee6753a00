#include "support/https/local_site.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace ds::test {

LocalSite::LocalSite(std::filesystem::path program_dir, std::filesystem::path state_dir)
    : program_dir_(std::move(program_dir)), state_dir_(std::move(state_dir)) {
    auto run = platform::run_child(
        {.argv = {"bash", DS_START_LOCAL_SITE, program_dir_.string(), state_dir_.string()},
         .timeout_seconds = 60.0,
         .env = {{"DUNESTOMP_SITE", DS_SITE_PROGRAM}}});
    if (!run.ok()) {
        ADD_FAILURE() << run.error().message;
        return;
    }
    if (run->exit_code != 0) {
        ADD_FAILURE() << "the site did not start: " << run->err;
        return;
    }
    pid_ = std::atoi(run->out.c_str());
    if (pid_ <= 0) ADD_FAILURE() << "no site PID in " << run->out;
}

void LocalSite::add_club_account(const std::string& email, const std::string& name,
                                 const std::string& password) {
    auto run = platform::run_child(
        {.argv = {DS_SITE_PROGRAM, "add-club-account", "--db", (state_dir_ / "site.db").string(),
                  "--email", email, "--name", name},
         .stdin_data = password + "\n",
         .timeout_seconds = 60.0});
    ASSERT_TRUE(run.ok()) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

void LocalSite::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Not our child (the start script was its parent): watch for it to go.
    for (int i = 0; i < 500 && ::kill(pid_, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_ = 0;
}

}  // namespace ds::test
