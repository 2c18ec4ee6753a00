#include "platform/stop_signal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <thread>

namespace ds::platform {
namespace {

volatile sig_atomic_t g_stop = 0;
// A byte is written here at the first stop and never read, so the read end
// stays readable: every sleeper and the waker see it, however late they look.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_caught{false};

void on_stop_signal(int) {
    const int saved = errno;
    if (g_stop == 0) {
        g_stop = 1;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

// Until the stop byte is there or `limit` (nullptr: no limit) has passed.
void wait_for_stop(const timespec* limit) {
    pollfd pfd{g_pipe[0], POLLIN, 0};
    ::ppoll(&pfd, 1, limit, nullptr);
}

}  // namespace

void catch_stop_signals(void (*wake)()) {
    if (g_caught.exchange(true)) return;
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
    try {
        std::thread([wake] {
            for (;;) {
                wait_for_stop(nullptr);
                if (g_stop != 0) break;
            }
            if (wake != nullptr) wake();
        }).detach();
    } catch (const std::system_error&) {
        // No waker: loops still see the flag at their next look.
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool stop_requested() { return g_stop != 0; }

void sleep_unless_stopped(double seconds) {
    if (!(seconds > 0)) return;
    if (!g_caught.load() || g_pipe[0] < 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                           std::chrono::duration<double>(seconds));
    // ppoll may wake early on another signal; sleep on for what is left.
    while (g_stop == 0) {
        const auto left = until - Steady::now();
        if (left <= Steady::duration::zero()) return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        wait_for_stop(&ts);
    }
}

}  // namespace ds::platform
