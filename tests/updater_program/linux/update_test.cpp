#include "updater_program/update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "updater_program/entry_path.h"
#include "updater_program/extract.h"
#include "updater_program/os.h"
#include "updater_program/zip_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace upd::test;

class RecordingSleeper final : public upd::Sleeper {
public:
    void sleep_for(std::chrono::milliseconds d) override {
        slept.push_back(d);
        if (on_sleep) on_sleep(slept.size());
    }
    std::vector<std::chrono::milliseconds> slept;
    std::function<void(std::size_t)> on_sleep;
};

// An old copy that unlink refuses for lack of permission, as a running
// executable is on Windows.
// The flag needs root: through sudo when we are not, if it asks for no password.
bool chattr(const fs::path& path, const char* flag) {
    const std::string sudo = geteuid() == 0 ? "" : "sudo -n ";
    return std::system(
               (sudo + "chattr " + flag + " '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}
bool lock_file(const fs::path& path) { return chattr(path, "+i"); }
void unlock_file(const fs::path& path) { (void)chattr(path, "-i"); }

// A program folder `game/` beside `record/`, where the test's game writes
// that it ran; nothing else may appear under the root.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("upd-test-" + std::to_string(rd()));
        dir_ = root_ / "game";
        record_ = root_ / "record";
        fs::create_directories(dir_);
        fs::create_directories(record_);
    }
    void TearDown() override {
        for (const auto& p : locked_) unlock_file(p);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path in_dir(const std::string& name) const { return dir_ / name; }
    fs::path package() const { return in_dir(upd::package_name()); }
    fs::path old_copy() const { return in_dir(upd::old_copy_name()); }
    fs::path game() const { return in_dir(upd::game_name()); }
    fs::path ran_file() const { return record_ / "ran.txt"; }

    // A game that records its folder and its argument count, then ends.
    std::string game_script(const std::string& label) const {
        return "#!/bin/sh\nprintf '%s %s %s\\n' '" + label + "' \"$PWD\" \"$#\" > '" +
               (record_ / "ran.tmp").string() + "' && mv '" + (record_ / "ran.tmp").string() +
               "' '" + ran_file().string() + "'\n";
    }
    ZipEntry game_entry(const std::string& label) const {
        return {upd::game_name(), game_script(label), 0755};
    }

    // Waits (real time, bounded) for the started game's record.
    std::optional<std::string> game_record(std::chrono::milliseconds limit = 5s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(ran_file())) return read_text(ran_file());
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // The game did not run: its record is still missing a while after the end.
    bool game_never_ran() const { return !game_record(300ms).has_value(); }

    void lock(const fs::path& p) {
        if (!lock_file(p))
            GTEST_SKIP()
                << "chattr +i is not permitted here (it needs root, or sudo without a password)";
        locked_.push_back(p);
    }

    fs::path root_, dir_, record_;
    std::vector<fs::path> locked_;
    RecordingSleeper sleeper_;
};

TEST(EntryPath, KeepsEveryNameInsideTheFolder) {
    struct Case {
        const char* name;
        const char* expected;  // nullptr: the entry is skipped
        bool folder;
    };
    const Case cases[] = {
        {"Dunestomp", "Dunestomp", false},
        {"sounds/step.ogg", "sounds/step.ogg", false},
        {"_internal/", "_internal", true},
        {"../evil.txt", "evil.txt", false},
        {"a/../../b.txt", "a/b.txt", false},
        {"/etc/passwd", "etc/passwd", false},
        {"//server/share/x", "server/share/x", false},
        {"C:\\Windows\\win.ini", "Windows/win.ini", false},
        {"C:evil.txt", "evil.txt", false},
        {"sub\\back\\slash.txt", "sub/back/slash.txt", false},
        {"..\\..\\up.txt", "up.txt", false},
        {"./dot/./x.txt", "dot/x.txt", false},
        {"a/D:/b.txt", "a/b.txt", false},
        {"x/.../y", "x/y", false},
        {"x/.. /y", "x/y", false},
        {"sub\\", "sub", true},
        {"..", nullptr, false},
        {"/", nullptr, true},
        {"C:\\", nullptr, true},
        {"", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto got = upd::entry_path(c.name);
        if (!c.expected) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->relative.generic_string(), c.expected) << c.name;
        EXPECT_FALSE(got->relative.is_absolute()) << c.name;
        EXPECT_EQ(got->is_folder, c.folder) << c.name;
    }
}

TEST_F(UpdaterTest, HostileEntryNamesAllLandInsideTheFolder) {
    write_zip(package(), {
                             {"../escaped.txt", "1"},
                             {"../../escaped2.txt", "2"},
                             {(root_ / "absolute.txt").string(), "3"},
                             {"C:\\drive\\letter.txt", "4"},
                             {"..\\back\\slash.txt", "5"},
                             {"sub/./deep/../file.txt", "6"},
                             {"_internal/", ""},
                             game_entry("new"),
                         });
    ASSERT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);

    const std::string abs_rel = fs::relative(root_ / "absolute.txt", "/").generic_string();
    std::vector<std::string> expected = {"back/slash.txt", "drive/letter.txt",  "escaped.txt",
                                         "escaped2.txt",   "sub/deep/file.txt", abs_rel,
                                         upd::game_name()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(dir_), expected);
    EXPECT_TRUE(fs::is_directory(in_dir("_internal")));
    // Nothing beside the folder: only the test's own record folder.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(root_)) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"game", "record"}));
    EXPECT_EQ(read_text(in_dir("back/slash.txt")), "5");
}

TEST_F(UpdaterTest, UnpacksOverTheFolderDeletesPackageAndOldCopyAndStartsTheNewGame) {
    write_text(in_dir("languages_en.txt"), "old words");
    write_text(old_copy(), "old game");
    write_zip(package(), {game_entry("new"),
                          {"languages_en.txt", "new words"},
                          {"_internal/libthing.so", "library", 0644}});

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);

    const auto record = game_record();
    ASSERT_TRUE(record);
    // The new game, in its folder, with no arguments.
    EXPECT_EQ(*record, "new " + fs::canonical(dir_).string() + " 0\n");
    EXPECT_EQ(read_text(in_dir("languages_en.txt")), "new words");
    EXPECT_EQ(
        files_under(dir_),
        (std::vector<std::string>{upd::game_name(), "_internal/libthing.so", "languages_en.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat(game().c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0755u & ~[] {
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    // The only wait was the first one.
    EXPECT_EQ(sleeper_.slept, (std::vector<std::chrono::milliseconds>{upd::kStartWait}));
}

// A zip made by a tool that keeps no Unix modes still gives a game that runs.
TEST_F(UpdaterTest, TheGameIsWrittenExecutableWhateverModesTheArchiveHolds) {
    for (const std::optional<std::uint32_t> mode :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0644}}) {
        SCOPED_TRACE(mode ? "mode 0644" : "no modes");
        fs::remove(ran_file());
        write_text(game(), game_script("old"));
        fs::permissions(game(), fs::perms::owner_all);
        write_zip(package(), {{upd::game_name(), game_script("new"), mode}});
        EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
        EXPECT_EQ(game_record().value_or("").substr(0, 4), "new ");
    }
}

// Refused before anything is unpacked: the package goes, the game in the
// folder stays as it was and is started.
TEST_F(UpdaterTest, APackageTheGameCannotUseIsDeletedAndTheGameStartedAsItWas) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    const Case cases[] = {
        {"a game that is no program", {{upd::game_name(), "just text", 0755}}},
        {"more than 200 times its size unpacked",
         {game_entry("new"), {"sounds/zeros.ogg", std::string(20u << 20, '\0')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ran_file());
        write_text(game(), game_script("old"));
        fs::permissions(game(), fs::perms::owner_all);
        write_zip(package(), c.entries);
        EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
        EXPECT_EQ(game_record().value_or("").substr(0, 4), "old ");
        EXPECT_EQ(files_under(dir_), std::vector<std::string>{upd::game_name()});
    }
}

TEST_F(UpdaterTest, WaitsBeforeTouchingTheFolder) {
    write_text(old_copy(), "old game");
    write_zip(package(), {game_entry("new")});
    bool untouched_during_wait = false;
    sleeper_.on_sleep = [&](std::size_t n) {
        if (n == 1)
            untouched_during_wait =
                fs::exists(package()) && fs::exists(old_copy()) && !fs::exists(game());
    };
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_TRUE(game_record());
    EXPECT_TRUE(untouched_during_wait);
    ASSERT_FALSE(sleeper_.slept.empty());
    EXPECT_EQ(sleeper_.slept.front(), 2000ms);
}

// The folder's lock: held by the updater from before its wait until just
// before the new game starts, refused to a second updater, and a killed
// updater's lock file is no hold.
TEST_F(UpdaterTest, TheUpdaterHoldsTheFolderUntilTheNewGameStarts) {
    write_zip(package(), {game_entry("new")});
    bool held_during_wait = false;
    sleeper_.on_sleep = [&](std::size_t n) {
        if (n == 1) held_during_wait = upd::update_running(dir_);
    };
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_TRUE(held_during_wait);
    EXPECT_TRUE(game_record());
    EXPECT_FALSE(upd::update_running(dir_));
    EXPECT_EQ(files_under(dir_), std::vector<std::string>{upd::game_name()});
}

TEST_F(UpdaterTest, ASecondUpdaterLeavesTheFolderToTheFirst) {
    write_zip(package(), {game_entry("new")});
    bool busy = false;
    auto first = upd::hold_folder(dir_, busy);
    ASSERT_TRUE(first);
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::failed);
    EXPECT_EQ(sleeper_.slept,
              std::vector<std::chrono::milliseconds>(upd::kLockAttempts - 1, upd::kLockRetryWait));
    EXPECT_TRUE(fs::exists(package()));
    EXPECT_TRUE(game_never_ran());
    EXPECT_TRUE(upd::update_running(dir_));
    first.reset();
    EXPECT_FALSE(upd::update_running(dir_));
}

TEST_F(UpdaterTest, AKilledUpdatersLockFileIsNoHoldAndTheNextRunRemovesIt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool busy = false;
        auto held = upd::hold_folder(dir_, busy);
        ::kill(::getpid(), held ? SIGKILL : SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child took no lock";
    ASSERT_TRUE(fs::exists(dir_ / upd::lock_name()));
    EXPECT_FALSE(upd::update_running(dir_));

    write_zip(package(), {game_entry("new")});
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_TRUE(game_record());
    EXPECT_EQ(files_under(dir_), std::vector<std::string>{upd::game_name()});
}

TEST_F(UpdaterTest, WithoutPackageOnlyRemovesTheOldCopyAndStartsTheGame) {
    write_text(game(), game_script("current"));
    fs::permissions(game(), fs::perms::owner_all);
    write_text(old_copy(), "old game");

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_EQ(game_record().value_or("").substr(0, 8), "current ");
    EXPECT_FALSE(fs::exists(old_copy()));
}

TEST_F(UpdaterTest, NoGameAnywhereStartsNothing) {
    write_zip(package(), {{"readme.txt", "no game here"}});
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::no_game);
    EXPECT_FALSE(fs::exists(package()));
    EXPECT_TRUE(game_never_ran());
}

TEST_F(UpdaterTest, TruncatedArchiveKeepsPackageAndOldCopyAndStartsNothing) {
    write_text(old_copy(), "old game");
    write_text(game(), game_script("stale"));
    fs::permissions(game(), fs::perms::owner_all);
    write_zip(package(), {game_entry("new"), {"data.bin", std::string(50000, 'd')}});
    const auto size = fs::file_size(package());
    fs::resize_file(package(), size - 40);

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::failed);
    EXPECT_TRUE(fs::exists(package()));
    EXPECT_EQ(read_text(old_copy()), "old game");
    EXPECT_TRUE(game_never_ran());
}

// The game had moved itself aside (older versions did): without the new one
// it comes back under its own name, so the player still has a game to start.
TEST_F(UpdaterTest, DamagedEntryLeavesNoHalfWrittenFileAndTheOldGameInPlace) {
    write_text(old_copy(), "old game");
    write_text(in_dir("big.bin"), "previous contents");
    std::string big = "MARKER" + std::string(200000, 'x');
    write_zip(package(),
              {{"first.txt", "first"}, {"big.bin", big, std::nullopt, true}, game_entry("new")});
    // Flip one stored byte of the second entry: its checksum fails on reading.
    std::string bytes = read_text(package());
    const auto at = bytes.find("MARKER");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1000] = 'y';
    write_text(package(), bytes);

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::failed);
    EXPECT_EQ(read_text(in_dir("big.bin")), "previous contents");
    EXPECT_TRUE(fs::exists(package()));
    EXPECT_EQ(read_text(game()), "old game");
    EXPECT_TRUE(game_never_ran());
    // Nothing of the package was put in place, and no temporary file is left.
    EXPECT_EQ(files_under(dir_),
              (std::vector<std::string>{upd::game_name(), "big.bin", "update_package.zip"}));
}

TEST_F(UpdaterTest, LockedOldCopyIsTriedThreeTimesAndTheGameStartsAnyway) {
    write_text(game(), game_script("current"));
    fs::permissions(game(), fs::perms::owner_all);
    write_text(old_copy(), "old game");
    lock(old_copy());
    if (IsSkipped()) return;

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_EQ(sleeper_.slept,
              (std::vector<std::chrono::milliseconds>{2000ms, 1000ms, 1000ms, 1000ms}));
    EXPECT_TRUE(fs::exists(old_copy()));
    EXPECT_TRUE(game_record());
}

TEST_F(UpdaterTest, OldCopyFreedDuringTheRetriesIsDeletedAtTheNextAttempt) {
    write_text(game(), game_script("current"));
    fs::permissions(game(), fs::perms::owner_all);
    write_text(old_copy(), "old game");
    lock(old_copy());
    if (IsSkipped()) return;
    // The old game ends during the first retry wait.
    sleeper_.on_sleep = [&](std::size_t n) {
        if (n == 2) unlock_file(old_copy());
    };

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_EQ(sleeper_.slept, (std::vector<std::chrono::milliseconds>{2000ms, 1000ms}));
    EXPECT_FALSE(fs::exists(old_copy()));
    EXPECT_TRUE(game_record());
}

TEST_F(UpdaterTest, OldCopyThatFailsOtherwiseIsNotRetried) {
    write_text(game(), game_script("current"));
    fs::permissions(game(), fs::perms::owner_all);
    // A folder under the old copy's name: unlink fails, but not for permission.
    fs::create_directories(old_copy() / "inside");

    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::game_started);
    EXPECT_EQ(sleeper_.slept, (std::vector<std::chrono::milliseconds>{2000ms}));
    EXPECT_TRUE(fs::exists(old_copy()));
    EXPECT_TRUE(game_record());
}

TEST_F(UpdaterTest, GameThatCannotStartEndsQuietly) {
    write_text(game(), "not a program");
    fs::permissions(game(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(upd::run_update(dir_, sleeper_), upd::Ending::failed);
}

// The real program: waits for real, reads nothing from its command line,
// prints nothing, ends normally.
TEST_F(UpdaterTest, ProgramRunsTheUpdateInItsWorkingFolder) {
    write_text(old_copy(), "old game");
    write_zip(package(), {game_entry("new")});
    const auto out = record_ / "out.txt";

    const auto start = std::chrono::steady_clock::now();
    const std::string command =
        "cd '" + dir_.string() + "' && '" UPD_PROGRAM "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(took, 2s);
    EXPECT_EQ(read_text(out), "");
    EXPECT_EQ(game_record().value_or("").substr(0, 4), "new ");
    EXPECT_FALSE(fs::exists(package()));
    EXPECT_FALSE(fs::exists(old_copy()));
}

}  // namespace
