// The updater's hold on the program's folder, on every system.
#include <gtest/gtest.h>

#include <random>

#include "updater_program/os.h"
#include "updater_program/update.h"
#include "updater_program/zip_fixture.h"

namespace {

using namespace upd::test;

TEST(FolderLock, HeldWhileTakenRefusedToASecondAndGoneWithItsOwner) {
    std::random_device rd;
    const auto dir = fs::temp_directory_path() / ("upd-lock-" + std::to_string(rd()));
    fs::create_directories(dir);
    EXPECT_FALSE(upd::update_running(dir));
    {
        bool busy = true;
        auto first = upd::hold_folder(dir, busy);
        ASSERT_TRUE(first);
        EXPECT_FALSE(busy);
        EXPECT_TRUE(upd::update_running(dir));
        EXPECT_FALSE(upd::hold_folder(dir, busy));
        EXPECT_TRUE(busy);
        auto moved = std::move(*first);
        first.reset();  // a moved-from lock lets nothing go
        EXPECT_TRUE(upd::update_running(dir));
    }
    EXPECT_FALSE(upd::update_running(dir));
    EXPECT_EQ(files_under(dir), std::vector<std::string>{});
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
