// The input seam and the stop signals, with real SDL on its dummy drivers,
// in a child process (the handler stays for the rest of its life).
#include "window/input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "window/window.h"

namespace ds {
namespace {

// A wait without a limit (as the message dialog's) ends at a stop signal,
// with StopRequested, and so do later reads.
TEST(InputSeam, StopSignalEndsAWaitWithoutLimit) {
    const pid_t pid = fork();
    if (pid == 0) {
        route_stop_signals_to_input();
        auto window = Window::open(320, 200, "input test");
        if (!window) _exit(10);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGTERM);
        }).detach();
        SdlInput input;
        SDL_Event e;
        int code = 11;
        try {
            while (true) input.wait(e, -1);
        } catch (const StopRequested&) {
            code = 0;
        }
        try {
            input.poll(e);
            code = 12;
        } catch (const StopRequested&) {
        }
        window->close();
        _exit(code);
    }
    // The child has 5 s; a stop that wakes nothing would leave it waiting.
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the wait did not end at the stop signal";
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ds
