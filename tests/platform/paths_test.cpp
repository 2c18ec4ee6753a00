#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fakes.h"

namespace ds::platform {
namespace {

/// Puts PATH back as it was when the test began.
class PathRestorer {
public:
    PathRestorer() {
        if (const char* v = std::getenv("PATH")) old_ = v;
    }
    ~PathRestorer() {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    const std::optional<std::string>& old() const { return old_; }

private:
    std::optional<std::string> old_;
};

TEST(Paths, ExecutableDirIsTheFolderOfTheRunningProgram) {
    const auto dir = executable_dir();
    EXPECT_TRUE(std::filesystem::exists(dir / ("ds_platform_tests" DS_EXE_SUFFIX))) << dir;
}

TEST(Paths, LibraryDirGoesInFrontOfPath) {
    PathRestorer restore;
    test::TempCwd cwd;
    setenv("PATH", "first-old-entry", 1);
    add_library_dir(cwd.path());
    const char* now = std::getenv("PATH");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), cwd.path().string() + search_path_separator() + "first-old-entry");
}

}  // namespace
}  // namespace ds::platform
