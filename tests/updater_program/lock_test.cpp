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
    const auto path = dir / upd::lock_name();
    EXPECT_FALSE(upd::update_running(dir));
    {
        auto first = upd::os::FolderLock::take(path);
        ASSERT_TRUE(first);
        EXPECT_TRUE(upd::update_running(dir));
        EXPECT_FALSE(upd::os::FolderLock::take(path));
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
