#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/screen_reader.h"
#include "support/fakes.h"

namespace ds::platform {
namespace {

std::wstring path_variable() {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32768);
    return std::wstring(buffer, n);
}

/// Puts the process's PATH back as it was.
class PathRestorer {
public:
    PathRestorer() : old_(path_variable()) {}
    ~PathRestorer() {
        SetEnvironmentVariableW(L"PATH", old_.c_str());
        _wputenv_s(L"PATH", old_.c_str());
    }

private:
    std::wstring old_;
};

// An absent PATH counts as empty; the loader and the C runtime both see the
// new value; a second call (the launcher's, then the program's) adds nothing.
TEST(LibraryDir, PathIsSetOnceForTheLoaderAndTheRuntime) {
    PathRestorer restore;
    test::TempCwd cwd;
    SetEnvironmentVariableW(L"PATH", nullptr);
    _wputenv_s(L"PATH", L"");
    testing::internal::CaptureStdout();
    add_library_dir(cwd.path());
    add_library_dir(cwd.path());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(path_variable(), cwd.path().native() + L";");
    const char* crt = std::getenv("PATH");
    ASSERT_NE(crt, nullptr);
    EXPECT_EQ(std::string(crt), cwd.path().string() + ";");
}

// The folder is registered with the loader itself: a plain name is found
// there even once PATH no longer names it.
TEST(LibraryDir, LoaderFindsAPlainNameInTheFolderWithoutPath) {
    PathRestorer restore;
    test::TempCwd cwd;
    const auto dir = cwd.path() / "libs";
    std::filesystem::create_directory(dir);
    const std::string name = "ds-plain-" + std::to_string(std::random_device{}()) + ".dll";
    std::filesystem::copy_file(DS_FAKE_SCREEN_READER, dir / name);

    const std::wstring old = path_variable();
    add_library_dir(dir);
    SetEnvironmentVariableW(L"PATH", old.c_str());
    auto lib = DynLib::open(name);
    ASSERT_TRUE(lib.ok()) << lib.error().message;
    EXPECT_NE(lib->symbol(kScreenReaderSpeakFunction), nullptr);
}

TEST(LibraryDir, ScreenReaderNamesAreWindowsOnes) {
    EXPECT_STREQ(kScreenReaderLibrary, "nvdaControllerClient.dll");
    EXPECT_STREQ(kScreenReaderProcess, "nvda.exe");
}

}  // namespace
}  // namespace ds::platform
