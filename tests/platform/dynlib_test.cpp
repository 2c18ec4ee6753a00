#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/screen_reader.h"
#include "support/fakes.h"

namespace ds::platform {
namespace {

TEST(DynLib, BindsTheScreenReaderFunctionAndCallsIt) {
    test::TempCwd cwd;
    auto log = cwd.path() / "speech.log";
    setenv("DS_SPEECH_LOG", log.string().c_str(), 1);

    auto lib = DynLib::open(DS_FAKE_SCREEN_READER);
    ASSERT_TRUE(lib.ok()) << lib.error().message;
    auto speak = reinterpret_cast<ScreenReaderSpeakFn>(lib->symbol(kScreenReaderSpeakFunction));
    ASSERT_NE(speak, nullptr);
    EXPECT_EQ(lib->symbol("no_such_function"), nullptr);

    speak(u"olá");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" olá\n"), std::string::npos) << text;
    unsetenv("DS_SPEECH_LOG");
}

TEST(DynLib, MissingFileIsAnErrorWithTheLoaderText) {
    for (const char* name : {"/nonexistent/libnothing.so", "libnothing-at-all.so"}) {
        auto lib = DynLib::open(name);
        ASSERT_FALSE(lib.ok()) << name;
        EXPECT_NE(lib.error().message.find("libnothing"), std::string::npos) << lib.error().message;
    }
}

TEST(DynLib, MovedLibraryStaysUsable) {
    auto lib = DynLib::open(DS_FAKE_SCREEN_READER);
    ASSERT_TRUE(lib.ok());
    DynLib moved = std::move(lib.value());
    EXPECT_FALSE(lib->loaded());
    EXPECT_NE(moved.symbol(kScreenReaderSpeakFunction), nullptr);
}

}  // namespace
}  // namespace ds::platform
