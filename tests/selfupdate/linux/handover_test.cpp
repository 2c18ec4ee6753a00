// The hand-over's end of the process while libspeechd's client threads run
// against the stand-in voice service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/system_voice.h"
#include "selfupdate/minisign_fixture.h"
#include "selfupdate/updater.h"
#include "support/fakes.h"

namespace ds {
namespace {

using namespace std::chrono_literals;

TEST(HandOver, EndsAtOnceWithStatusZeroWhileTheVoiceLibraryRuns) {
    test::TempCwd cwd;
    test::FakeSpeechDispatcher speechd(cwd.path(), {});
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto voice = platform::make_system_voice();
        const bool spoke = static_cast<bool>(voice->speak("Checking for updates", 0));
        // A file is fully buffered: the line waits in the buffer for the end.
        if (!std::freopen("out.txt", "w", stdout)) std::_Exit(4);
        std::printf("printed before the end\n");
        if (!spoke) std::_Exit(3);
        // As in the game, where a dialog comes between: the reader thread is
        // back waiting on its stream for the next event.
        std::this_thread::sleep_for(100ms);
        end_process_for_handover(0);
    }
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - start;
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the process did not end";
    }
    ASSERT_TRUE(speechd.wait_for_texts(1));
    EXPECT_EQ(speechd.texts().front(), "Checking for updates");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(test::read_all(cwd.path() / "out.txt"), "printed before the end\n");
}

}  // namespace
}  // namespace ds
