// The journal's completion at the next start, from each state that a cut
// during the renames leaves, on every system.
#include <gtest/gtest.h>

#include <random>

#include "updater_program/extract.h"
#include "updater_program/update.h"
#include "updater_program/zip_fixture.h"

namespace {

using namespace upd::test;

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("upd-journal-" + std::to_string(rd()));
        fs::create_directories(dir_ / "sub");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(JournalTest, TheNextStartCompletesTheRenamesFromWhereTheyStopped) {
    const std::vector<std::string> targets = {upd::game_name(), "sub/data.txt", "added.txt"};
    for (std::size_t done = 0; done <= targets.size(); ++done) {
        for (const bool half : {false, true}) {
            if (done == targets.size() && half) continue;
            SCOPED_TRACE("renames done: " + std::to_string(done) + (half ? " and a half" : ""));
            fs::remove_all(dir_);
            fs::create_directories(dir_ / "sub");
            write_text(dir_ / upd::game_name(), "old " + upd::game_name());
            write_text(dir_ / "sub/data.txt", "old sub/data.txt");
            write_text(dir_ / "kept.txt", "kept");
            cut_install(dir_, targets, done, half);

            EXPECT_EQ(upd::recover(dir_), upd::Recovery::completed);
            for (const auto& t : targets) EXPECT_EQ(read_text(dir_ / t), "new " + t) << t;
            EXPECT_EQ(files_under(dir_), (std::vector<std::string>{upd::game_name(), "added.txt",
                                                                   "kept.txt", "sub/data.txt"}));
        }
    }
}

// Without a journal, nothing had been renamed yet: the temporary files go.
TEST_F(JournalTest, WithoutAJournalTheTemporaryFilesAreRemoved) {
    write_text(dir_ / upd::game_name(), "old game");
    write_text(dir_ / (upd::game_name() + ".updating"), "half a new game");
    write_text(dir_ / "sub/data.txt.updating", "new data");
    write_text(dir_ / "sub/old.txt.updating-old", "replaced long ago");
    write_text(dir_ / (std::string(upd::kJournalName) + ".updating"), "dunestomp-update");

    EXPECT_EQ(upd::recover(dir_), upd::Recovery::nothing);
    EXPECT_EQ(files_under(dir_), std::vector<std::string>{upd::game_name()});
    EXPECT_EQ(read_text(dir_ / upd::game_name()), "old game");
}

// A package installed for real, then a second run of the recovery finds
// nothing left to do.
TEST_F(JournalTest, AnInstallLeavesNothingForTheNextStart) {
    const auto package = dir_ / "update_package.zip";
#ifdef _WIN32
    const std::string program = "MZ a program";
#else
    const std::string program = "#!/bin/sh\n";
#endif
    write_text(dir_ / upd::game_name(), "old game");
    write_zip(package, {{upd::game_name(), program}, {"sub/data.txt", "new data"}});
    ASSERT_TRUE(upd::install_package(package, dir_, upd::game_name()));
    EXPECT_EQ(upd::recover(dir_), upd::Recovery::nothing);
    EXPECT_EQ(read_text(dir_ / upd::game_name()), program);
    EXPECT_EQ(files_under(dir_),
              (std::vector<std::string>{upd::game_name(), "sub/data.txt", "update_package.zip"}));
}

}  // namespace
