#include "platform/browser.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/fakes.h"

namespace ds::platform {
namespace {

/// A file type opened by the test child, which marks that it ran by making
/// "<document>.opened"; removed again at the end. It is the machine's (Wine
/// reads file types only from there, and the tests are its administrator).
class FileType {
public:
    FileType() : extension_(L".dstest" + std::to_wstring(std::random_device{}() % 100000)) {
        const std::wstring child = std::filesystem::path(DS_TEST_CHILD).make_preferred().native();
        const std::wstring command = L"\"" + child + L"\" touch \"%1.opened\"";
        set(extension_, L"DunestompTest" + extension_);
        set(L"DunestompTest" + extension_ + L"\\shell\\open\\command", command);
    }
    ~FileType() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"DunestompTest" + extension_).c_str());
    }
    std::string extension() const { return std::filesystem::path(extension_).string(); }

private:
    static void set(const std::wstring& key, const std::wstring& value) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &h, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
    }
    std::wstring extension_;
};

// The shell opens the address with whatever the system has for it, as it
// would a manual with the browser, and does not wait for that program.
TEST(Browser, HandsTheAddressToTheProgramTheSystemNames) {
    test::TempCwd cwd;
    FileType type;
    const auto document = cwd.path() / ("manual" + type.extension());
    std::ofstream(document) << "<html></html>";
    testing::internal::CaptureStdout();
    open_in_browser(document.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto opened = std::filesystem::path(document.native() + L".opened");
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = std::filesystem::exists(opened);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
}

TEST(Browser, AnAddressNothingCanOpenIsReported) {
    test::TempCwd cwd;
    const std::string url = (cwd.path() / "no-such-manual.html").string();
    testing::internal::CaptureStdout();
    open_in_browser(url);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Cannot open " + url + " in the browser: ", 0), 0u) << out;
}

}  // namespace
}  // namespace ds::platform
