// A file that another program holds open without FILE_SHARE_DELETE cannot be
// renamed on Windows: the install puts back whatever it had replaced.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <random>

#include "updater_program/extract.h"
#include "updater_program/update.h"
#include "updater_program/zip_fixture.h"

namespace {

using namespace upd::test;

TEST(HeldFile, AnInstallOverAFileHeldOpenPutsEverythingBack) {
    std::random_device rd;
    const auto dir = fs::temp_directory_path() / ("upd-held-" + std::to_string(rd()));
    fs::create_directories(dir / "sub");
    write_text(dir / upd::game_name(), "old game");
    write_text(dir / "sub/held.txt", "old held");
    const auto package = dir / "update_package.zip";
    write_zip(package, {{upd::game_name(), "MZ new game"}, {"sub/held.txt", "new held"}});

    HANDLE held = CreateFileW((dir / "sub/held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool installed = upd::install_package(package, dir, upd::game_name());
    CloseHandle(held);

    EXPECT_FALSE(installed);
    EXPECT_EQ(read_text(dir / upd::game_name()), "old game");
    EXPECT_EQ(read_text(dir / "sub/held.txt"), "old held");
    EXPECT_EQ(files_under(dir),
              (std::vector<std::string>{upd::game_name(), "sub/held.txt", "update_package.zip"}));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
