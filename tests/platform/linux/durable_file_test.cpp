// Replacing and reading small files, with fsync and rename interposed so the
// order of the system calls shows: the new contents must be on disk before
// the rename puts them in the file's place.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/linux/sync_calls.h"

namespace ds::platform {
namespace {

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DurableFile, FlushesTheNewContentsBeforeTheRenameAndTheFolderAfterIt) {
    test::TempCwd cwd;
    const std::string folder = cwd.path().filename().string();
    for (const char* round : {"new file", "replaced file"}) {
        SCOPED_TRACE(round);
        test::sync_calls::start();
        ASSERT_TRUE(replace_file_durably("config.dat", round).ok());
        const auto calls = test::sync_calls::stop();
        EXPECT_EQ(contents("config.dat"), round);
        EXPECT_EQ(calls, (std::vector<std::string>{"fsync config.dat.tmp",
                                                   "rename config.dat.tmp config.dat",
                                                   "fsync " + folder}));
    }
    EXPECT_FALSE(std::filesystem::exists("config.dat.tmp"));
}

TEST(DurableFile, ReplacedFileKeepsItsPermissionBits) {
    test::TempCwd cwd;
    std::ofstream("secret.dat") << "old";
    ASSERT_EQ(::chmod("secret.dat", 0600), 0);
    ASSERT_TRUE(replace_file_durably("secret.dat", "new").ok());
    struct stat st {};
    ASSERT_EQ(::stat("secret.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DurableFile, NewAndOlderFilesAreTheOwnersAlone) {
    test::TempCwd cwd;
    const mode_t old_mask = ::umask(0);  // the mode must not hang on the umask
    std::ofstream("older.dat") << "old";
    ASSERT_EQ(::chmod("older.dat", 0644), 0);
    for (const char* name : {"new.dat", "older.dat"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(replace_file_durably(name, "new").ok());
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ::umask(old_mask);
}

TEST(DurableFile, ReadingGivesTheWholeFileOrTheSystemsReason) {
    test::TempCwd cwd;
    const std::string big(100000, 'x');
    std::ofstream("big.dat", std::ios::binary) << big;
    auto whole = read_whole_file("big.dat");
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(*whole, big);

    std::filesystem::create_directory("folder");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const std::pair<const char*, const char*> failures[] = {
        {"missing", "cannot open 'missing': No such file or directory"},
        {"folder", "cannot read 'folder': Is a directory"},
        {"fifo", "cannot read 'fifo': not a regular file"},  // and no wait for a writer
    };
    for (const auto& [name, message] : failures) {
        auto r = read_whole_file(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().message, message);
    }
}

}  // namespace
}  // namespace ds::platform
