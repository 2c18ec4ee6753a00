// The speech-dispatcher voice against the stand-in service: real libspeechd,
// real SSIP over a Unix socket, and never the real speech-dispatcher.
#include "platform/system_voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "support/fakes.h"

// libspeechd leaks inside spd_open2 when a connect fails (see
// tests/lsan-system-libraries.supp); the slow unwinder sees through glib's
// frames, so the suppression can match.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace ds::platform {
namespace {

class SystemVoiceTest : public ::testing::Test {
protected:
    // As the program does: a service that closes its end must not end us.
    SystemVoiceTest() { std::signal(SIGPIPE, SIG_IGN); }
    test::TempCwd cwd;
};

TEST_F(SystemVoiceTest, SpeaksAndPurgesThroughTheService) {
    test::FakeSpeechDispatcher service(cwd.path(), {});
    auto voice = make_system_voice();
    EXPECT_TRUE(voice->speak("", kSpeakPurge).ok()) << "nothing to stop before the first text";
    ASSERT_TRUE(voice->speak("hello", kSpeakAsync).ok());
    ASSERT_TRUE(voice->speak("", kSpeakPurge).ok());
    ASSERT_TRUE(voice->speak("olá\n.dot", kSpeakAsync).ok());
    ASSERT_TRUE(service.wait_for_texts(2));
    EXPECT_EQ(service.texts(), (std::vector<std::string>{"hello", "olá", ".dot"}));
    const auto commands = service.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CANCEL SELF"), 1);
}

// With the service refusing every connection the voice reports it as a
// value, and libspeechd finds a service there, so it starts no real one.
TEST_F(SystemVoiceTest, RefusedConnectionIsAnErrorNotACrash) {
    test::FakeSpeechDispatcher service(cwd.path(), {.answer = -1, .refuse = true});
    auto voice = make_system_voice();
    for (int i = 0; i < 3; ++i) {
        Status s = voice->speak("hello", kSpeakAsync);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().message.find("speech-dispatcher"), std::string::npos)
            << s.error().message;
    }
}

// A service that stops answering holds whoever calls it: this is why every
// call is made on the voice thread (see Speech).
TEST_F(SystemVoiceTest, HungServiceHoldsTheCaller) {
    std::optional<test::FakeSpeechDispatcher> service;
    service.emplace(cwd.path(), test::FakeSpeechDispatcher::Options{.answer = 4});
    auto voice = make_system_voice();
    ASSERT_TRUE(
        voice->speak("first", kSpeakAsync).ok());  // name, priority, speak, text: four answers
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        (void)voice->speak("second", kSpeakAsync);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    // Ending the service closes the connection, which lets the call return.
    service.reset();
    caller.join();
}

}  // namespace
}  // namespace ds::platform
