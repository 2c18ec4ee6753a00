#include "platform/system_voice.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

#include "speech/speech.h"
#include "support/fakes.h"

namespace ds::platform {
namespace {

// Wine's voice may refuse to speak; what matters here is that a failure is
// a value that says what failed, never a crash or a hang.
void expect_spoken_or_sapi_error(const Status& s) {
    if (!s.ok()) {
        const std::string& m = s.error().message;
        EXPECT_TRUE(m.find("SAPI") != std::string::npos || m.find("Speak") != std::string::npos)
            << m;
    }
}

TEST(SapiVoice, PurgeOfAVoiceThatNeverSpokeIsHarmless) {
    auto voice = make_system_voice();
    EXPECT_TRUE(voice->speak("", kSpeakPurge).ok());
}

// As the speech workers use it: each text from a new thread, the purge from
// a window thread (a single-threaded apartment) that reaches the voice
// through a proxy, the last texts after the voice exists.
TEST(SapiVoice, SpeaksFromWorkersAndPurgesFromAWindowThread) {
    auto voice = make_system_voice();
    Status first;
    std::thread([&] { first = voice->speak("Welcome to Dunestomp!", kSpeakAsync); }).join();
    expect_spoken_or_sapi_error(first);

    Status purge, again;
    std::thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        purge = voice->speak("", kSpeakPurge);
        again = voice->speak("olá, ünïcode", kSpeakAsync);
        CoUninitialize();
    }).join();
    expect_spoken_or_sapi_error(purge);
    expect_spoken_or_sapi_error(again);

    Status worker;
    std::thread([&] { worker = voice->speak("Thanks for playing!", kSpeakAsync); }).join();
    expect_spoken_or_sapi_error(worker);
}

TEST(SapiVoice, TextThatIsNotUtf8IsRefused) {
    auto voice = make_system_voice();
    Status s = voice->speak("\xff\xfe broken", kSpeakAsync);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("UTF-8"), std::string::npos) << s.error().message;
}

// Speech with the real voice and no screen reader: a text that the voice
// will not speak is reported and tried once more on a voice made anew.
TEST(SapiVoice, SpeechReplacesAVoiceThatFails) {
    test::TempCwd cwd;
    Status direct = make_system_voice()->speak("hello", kSpeakAsync);

    SpeechEnv env = SpeechEnv::platform_default(cwd.path());
    env.list_processes = [] { return std::vector<ProcessName>{}; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Speech speech(env);
        speech.speak("hello");
        EXPECT_TRUE(speech.wait_until_handed_over(30.0));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (direct.ok()) {
        EXPECT_EQ(out.find("Erro no SAPI"), std::string::npos) << out;
    } else {
        const std::string line = "Erro no SAPI: " + direct.error().message + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_NE(err.find(line), std::string::npos) << err;  // the replacement failed the same way
    }
}

}  // namespace
}  // namespace ds::platform
