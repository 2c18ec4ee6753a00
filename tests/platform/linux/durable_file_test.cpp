// Replacing and reading small files, with fsync and rename interposed so the
// order of the system calls shows: the new contents must be on disk before
// the rename puts them in the file's place.
#include "platform/durable_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace {

std::mutex g_calls_mutex;
std::vector<std::string> g_calls;  // "fsync <path>" and "rename <from> <to>"

void note(std::string call) {
    std::lock_guard lock(g_calls_mutex);
    g_calls.push_back(std::move(call));
}

std::string path_of(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)))
                       .filename()
                       .string()
                 : std::string("?");
}

}  // namespace

// The executable's own definitions win over the C library's for every call
// made in this program, the platform library's included.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    note("fsync " + path_of(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    note(std::string("rename ") + std::filesystem::path(from).filename().string() + " " +
         std::filesystem::path(to).filename().string());
    return real(from, to);
}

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
        {
            std::lock_guard lock(g_calls_mutex);
            g_calls.clear();
        }
        ASSERT_TRUE(replace_file_durably("config.dat", round).ok());
        EXPECT_EQ(contents("config.dat"), round);
        std::lock_guard lock(g_calls_mutex);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"fsync config.dat.tmp",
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
