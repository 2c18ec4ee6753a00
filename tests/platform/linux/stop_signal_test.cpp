// Stop signals, each in a child process of its own: the handler stays for
// the rest of a process's life.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace ds::platform {
namespace {

std::atomic<int> g_wakes{0};
std::atomic<std::thread::id> g_waker{};

/// Runs `body` in a child; its exit status comes back (-1 if it was killed).
template <typename F>
int in_child(F body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(StopSignal, EachStopSignalSetsTheFlagCutsSleepsShortAndWakesOnce) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const int status = in_child([sig] {
            catch_stop_signals([] {
                g_waker = std::this_thread::get_id();
                ++g_wakes;
            });
            auto t = std::chrono::steady_clock::now();
            sleep_unless_stopped(0.05);
            if (seconds(t) < 0.045 || stop_requested()) return 10;  // a plain sleep before any stop
            std::thread([sig] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(getpid(), sig);
                kill(getpid(), sig);  // a second one changes nothing
            }).detach();
            t = std::chrono::steady_clock::now();
            sleep_unless_stopped(30);
            if (seconds(t) > 2 || !stop_requested()) return 11;
            t = std::chrono::steady_clock::now();
            sleep_unless_stopped(30);
            if (seconds(t) > 0.1) return 12;  // later sleeps do not sleep
            for (int i = 0; i < 200 && g_wakes == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (g_wakes != 1) return 13;
            if (g_waker.load() == std::this_thread::get_id()) return 14;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(StopSignal, APeerClosingItsEndDoesNotEndTheProgram) {
    EXPECT_EQ(in_child([] {
                  catch_stop_signals(nullptr);
                  int fds[2];
                  if (pipe(fds) != 0) return 20;
                  close(fds[0]);
                  const char byte = 0;
                  return write(fds[1], &byte, 1) < 0 && errno == EPIPE ? 0 : 21;
              }),
              0);
}

}  // namespace
}  // namespace ds::platform
