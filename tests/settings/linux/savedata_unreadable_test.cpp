// Settings files that exist but cannot be read, made with what only POSIX
// has: a FIFO, and another user's file read by a child that gives up root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/savedata.h"
#include "settings/savedata_fixture.h"

namespace ds {
namespace {

using test::SaveDataTest;

/// Runs `body` in a child process, as the user nobody when we are root, so
/// that file permissions apply; its standard output comes back.
std::string as_unprivileged_child(const std::function<void()>& body) {
    const std::string out_path = "child_stdout.txt";
    const pid_t child = fork();
    if (child == 0) {
        std::freopen(out_path.c_str(), "w", stdout);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return test::file_bytes(out_path.c_str());
}

// A file the player may not read or a FIFO of that name: the defaults are
// used, said once, and nothing takes the thing's place, where a rename would
// have replaced a file that writing in place could not touch.
TEST_F(SaveDataTest, FileThatCannotBeReadIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void()> check;
        const char* reason;
    };
    const std::string token = test::make_token(key, R"({"language": "es"})");
    const Case cases[] = {
        {"a FIFO",
         [] {
             ASSERT_EQ(mkfifo("config.dat", 0666), 0);
             ASSERT_EQ(chmod("config.dat", 0666), 0);
         },
         [] {
             struct stat st {};
             EXPECT_EQ(lstat("config.dat", &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         },
         "not a regular file"},
        {"another user's file",
         [&] {
             write_file(token);
             ASSERT_EQ(chmod("config.dat", 0600), 0);
             if (geteuid() != 0) {
                 ASSERT_EQ(chmod("config.dat", 0), 0);
             }
         },
         [&] {
             // Not root: the file is our own, closed to us too until now.
             if (geteuid() != 0) {
                 ASSERT_EQ(chmod("config.dat", 0600), 0);
             }
             EXPECT_EQ(read_file(), token);
         },
         "Permission denied"},
    };
    // The folder may be written by anyone: only the file itself is closed.
    ASSERT_EQ(chmod(".", 0777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("config.dat");
        c.make();
        const std::string out = as_unprivileged_child([&] {
            SaveData store(test::test_settings_key());
            if (store.data() != SaveData::defaults()) std::printf("not the defaults\n");
            store.set("language", "pt");
        });
        EXPECT_EQ(out.rfind("Error loading data: ", 0), 0u) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(out.find("not the defaults"), std::string::npos) << out;
        EXPECT_NE(out.find("Error saving data: "), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists("config.dat.damaged")) << "nothing was read to keep";
        c.check();
    }
}

}  // namespace
}  // namespace ds
