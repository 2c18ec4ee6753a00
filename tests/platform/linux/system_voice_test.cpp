#include "platform/system_voice.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fakes.h"

// libspeechd 0.11 leaks its error text inside spd_open2 when the connect
// fails; that is the library's own allocation, not ours. The slow unwinder
// sees through glib's frames, so the suppression can match.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:spd_open2\n"; }

namespace ds::platform {
namespace {

// With speech-dispatcher unreachable the voice reports it as a value, and a
// purge of a voice that never spoke has nothing to stop.
TEST(SystemVoice, UnreachableServiceIsAnErrorNotACrash) {
    test::TempCwd cwd;
    std::string address = "unix_socket:" + (cwd.path() / "no-such.sock").string();
    setenv("SPEECHD_ADDRESS", address.c_str(), 1);

    auto voice = make_system_voice();
    EXPECT_TRUE(voice->speak("", kSpeakPurge).ok());
    for (int i = 0; i < 3; ++i) {
        Status s = voice->speak("hello", kSpeakAsync);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().message.find("speech-dispatcher"), std::string::npos) << s.error().message;
    }
    unsetenv("SPEECHD_ADDRESS");
}

}  // namespace
}  // namespace ds::platform
