// The install cut short by kill -9 at random moments and by emulated power
// cuts, and the order of its syncs and renames, seen through interposed
// fsync and rename.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "support/linux/power_cut.h"
#include "support/linux/sync_calls.h"
#include "updater_program/extract.h"
#include "updater_program/update.h"
#include "updater_program/zip_fixture.h"

namespace {

using namespace upd::test;
using namespace std::chrono_literals;

const std::string kOldGame = "#!/bin/sh\necho old\n";
const std::string kNewGame = "#!/bin/sh\necho new\n";
constexpr int kDataFiles = 24;  // the data files of a folder, unless a test asks for more

std::string data_name(int i) { return "sounds/s" + std::to_string(i) + ".ogg"; }

// A command that needs root: as it is for root, else through sudo when sudo
// runs it without asking (./test.sh asks once at its start).
int as_root(const std::string& command) {
    return std::system(((geteuid() == 0 ? "" : "sudo -n ") + command).c_str());
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("upd-install-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // An installed folder of the old version, and the package of the new
    // one: the same files, each a few hundred kilobytes.
    fs::path old_folder(const std::string& name, std::size_t size = 300000) const {
        const auto dir = root_ / name;
        fs::create_directories(dir / "sounds");
        write_text(dir / upd::game_name(), kOldGame);
        for (int i = 0; i < files_; ++i)
            write_text(dir / data_name(i), "old " + std::string(size, char('a' + i % 26)));
        return dir;
    }
    fs::path new_package() const {
        const auto path = root_ / "package.zip";
        std::vector<ZipEntry> entries{{upd::game_name(), kNewGame}};
        for (int i = 0; i < files_; ++i)
            entries.push_back({data_name(i), "new " + std::string(300000, char('A' + i % 26)),
                               std::nullopt, true});
        entries.push_back({"help/new-manual.html", "new manual"});
        write_zip(path, entries);
        return path;
    }

    // "old" or "new" when every file is of that version; what a start
    // after the recovery would run.
    std::string version_of(const fs::path& dir) const {
        const std::string game = read_text(dir / upd::game_name());
        const std::string version = game == kNewGame ? "new" : game == kOldGame ? "old" : "?";
        for (int i = 0; i < files_; ++i)
            if (read_text(dir / data_name(i)).substr(0, 3) != version) return "mixed";
        if (fs::exists(dir / "help/new-manual.html") != (version == "new")) return "mixed";
        return version;
    }
    static std::vector<std::string> leftovers(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& f : files_under(dir))
            if (f.find(".updating") != std::string::npos || f == upd::kJournalName)
                out.push_back(f);
        return out;
    }

    fs::path root_;
    int files_ = kDataFiles;
};

TEST_F(InstallTest, AKillAtAnyMomentLeavesAWholeGameOnceTheNextStartRecovers) {
    const auto package = new_package();
    // How long a whole install takes here, to spread the kills over it.
    const auto timed = old_folder("timed");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(upd::install_package(package, timed, upd::game_name()));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(version_of(timed), "new");

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, took.count() * 11 / 10);
    int seen_old = 0, seen_new = 0;
    // bench/update_kills.sh asks for more through DS_UPDATE_KILLS.
    const char* asked = std::getenv("DS_UPDATE_KILLS");
    const int kKills = asked ? std::clamp(std::atoi(asked), 1, 100000) : 30;
    for (int round = 0; round < kKills; ++round) {
        const auto dir = old_folder("round" + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            upd::install_package(package, dir, upd::game_name());
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        (void)upd::recover(dir);
        const std::string version = version_of(dir);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(version == "old" || version == "new") << version;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        (version == "new" ? seen_new : seen_old)++;
        fs::remove_all(dir);
    }
    std::printf("figure: %d kills during a %.1f ms install: %d left the old game, %d the new\n",
                kKills, took.count() / 1000.0, seen_old, seen_new);
}

TEST_F(InstallTest, EveryFileIsSyncedBeforeItsRenameAndTheJournalBeforeAnyTarget) {
    const auto dir = old_folder("game");
    const auto package = root_ / "small.zip";
    write_zip(package, {{upd::game_name(), kNewGame}, {"sounds/s0.ogg", "new"}});
    ds::test::sync_calls::start();
    ASSERT_TRUE(upd::install_package(package, dir, upd::game_name()));
    const std::vector<std::string> calls = ds::test::sync_calls::stop();
    auto at = [&](const std::string& call) {
        const auto it = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(it, calls.end()) << call;
        return it - calls.begin();
    };
    const std::string game = upd::game_name();
    const std::string journal = upd::kJournalName;
    const auto journal_in_place = at("rename " + journal + ".updating " + journal);
    EXPECT_LT(at("fsync " + journal + ".updating"), journal_in_place);
    for (const std::string& name : {game, std::string("s0.ogg")}) {
        EXPECT_LT(at("fsync " + name + ".updating"), journal_in_place) << name;
        EXPECT_LT(journal_in_place, at("rename " + name + " " + name + ".updating-old")) << name;
        EXPECT_LT(at("rename " + name + " " + name + ".updating-old"),
                  at("rename " + name + ".updating " + name))
            << name;
    }
    EXPECT_EQ(version_of(dir), "mixed");  // only one data file was in this package
    EXPECT_EQ(read_text(dir / game), kNewGame);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A power cut, emulated before each sync and rename of an install: the
// folder as it stands, and as the disk would hold it (unsynced data dropped,
// with the renames since each folder's last sync made or lost); the next
// start's recovery of each gives a whole game.
TEST_F(InstallTest, APowerCutBeforeAnySyncOrRenameLeavesAWholeGame) {
    // Syncs cost nothing in memory, and this test makes some eight thousand;
    // tmpfs also never soon reuses an inode number, which the cut relies on.
    if (fs::is_directory("/dev/shm")) {
        fs::remove_all(root_);
        root_ = fs::path("/dev/shm") / root_.filename();
        fs::create_directories(root_);
    }
    // bench/update_kills.sh asks for a larger package, with more cuts, through DS_POWER_CUT_FILES.
    if (const char* asked = std::getenv("DS_POWER_CUT_FILES"))
        files_ = std::clamp(std::atoi(asked), 1, 10000);
    const auto package = root_ / "small.zip";
    std::vector<ZipEntry> entries{{upd::game_name(), kNewGame}};
    for (int i = 0; i < files_; ++i) entries.push_back({data_name(i), "new " + data_name(i)});
    entries.push_back({"help/new-manual.html", "new manual"});
    write_zip(package, entries);

    int calls = 0;
    ds::test::sync_calls::before_each([&] { ++calls; });
    ASSERT_TRUE(upd::install_package(package, old_folder("counted", 10), upd::game_name()));
    ds::test::sync_calls::before_each(nullptr);
    ASSERT_GT(calls, 2 * files_);

    using Names = ds::test::PowerCut::Names;
    const std::pair<const char*, std::optional<Names>> states[] = {
        {"as it stands", std::nullopt},
        {"synced data, renames made", Names::as_renamed},
        {"synced data, renames since the folder's sync lost", Names::as_last_synced},
    };
    std::map<std::string, std::pair<int, int>> seen;  // old, new
    for (int cut = 0; cut < calls; ++cut) {
        const auto dir = old_folder("game", 10);
        std::vector<fs::path> snapshots;
        {
            ds::test::PowerCut power(dir);
            int n = 0;
            ds::test::sync_calls::before_each([&] {
                if (n++ != cut) return;
                for (const auto& [state, names] : states) {
                    snapshots.push_back(root_ / ("snapshot" + std::to_string(snapshots.size())));
                    if (names)
                        power.image(snapshots.back(), *names);
                    else
                        fs::copy(dir, snapshots.back(), fs::copy_options::recursive);
                }
            });
            const bool installed = upd::install_package(package, dir, upd::game_name());
            ds::test::sync_calls::before_each(nullptr);
            ASSERT_TRUE(installed);
        }
        ASSERT_EQ(snapshots.size(), std::size(states));
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            SCOPED_TRACE(std::string("cut before call ") + std::to_string(cut) + ", " +
                         states[i].first);
            (void)upd::recover(snapshots[i]);
            const std::string version = version_of(snapshots[i]);
            EXPECT_TRUE(version == "old" || version == "new") << version;
            EXPECT_EQ(leftovers(snapshots[i]), std::vector<std::string>{});
            auto& [old_count, new_count] = seen[states[i].first];
            (version == "new" ? new_count : old_count)++;
            fs::remove_all(snapshots[i]);
        }
        fs::remove_all(dir);
    }
    for (const auto& [state, counts] : seen)
        std::printf("figure: %d emulated power cuts, %s: %d left the old game, %d the new\n", calls,
                    state.c_str(), counts.first, counts.second);
}

// A target that cannot be replaced (here an immutable file) makes the
// install put back everything it had already replaced.
TEST_F(InstallTest, ARenameThatFailsPutsBackWhatWasReplaced) {
    const auto dir = old_folder("game");
    const auto package = new_package();
    const auto stuck = dir / data_name(kDataFiles - 1);
    if (as_root("chattr +i '" + stuck.string() + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i needs root, or sudo without a password prompt, and a file "
                        "system with that flag";
    const bool installed = upd::install_package(package, dir, upd::game_name());
    (void)as_root("chattr -i '" + stuck.string() + "'");
    EXPECT_FALSE(installed);
    EXPECT_EQ(version_of(dir), "old");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A full disk: the unpacking stops before anything under a real name changed.
TEST_F(InstallTest, AFullDiskLeavesTheOldGameWhole) {
    const auto mount = root_ / "small-disk";
    fs::create_directories(mount);
    // Owned by us, so that the install runs as the user we are.
    const std::string owner =
        ",uid=" + std::to_string(geteuid()) + ",gid=" + std::to_string(getegid());
    if (as_root("mount -t tmpfs -o size=2m" + owner + " tmpfs '" + mount.string() +
                "' 2>/dev/null") != 0)
        GTEST_SKIP() << "mounting a small file system needs root, or sudo without a password "
                        "prompt";
    const auto dir = mount / "game";
    fs::create_directories(dir / "sounds");
    write_text(dir / upd::game_name(), kOldGame);
    for (int i = 0; i < kDataFiles; ++i) write_text(dir / data_name(i), "old");
    const bool installed = upd::install_package(new_package(), dir, upd::game_name());
    const std::string version = version_of(dir);
    const auto left = leftovers(dir);
    (void)as_root("umount '" + mount.string() + "'");
    EXPECT_FALSE(installed);
    EXPECT_EQ(version, "old");
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
