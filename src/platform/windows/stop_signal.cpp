#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace ds::platform {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_caught{false};
// Manual-reset and never reset: every sleeper sees it, however late it looks.
HANDLE g_event = nullptr;
void (*g_wake)() = nullptr;

void request_stop() {
    if (g_stop.exchange(true)) return;
    if (g_event != nullptr) SetEvent(g_event);
}

// The console's handlers run on a thread of their own, so the wake may run
// here; the C signal handler only sets the flag and the event.
BOOL WINAPI on_console_event(DWORD kind) {
    switch (kind) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            request_stop();
            return TRUE;
        default:
            return FALSE;
    }
}

void on_stop_signal(int sig) {
    request_stop();
    std::signal(sig, on_stop_signal);
}

}  // namespace

void catch_stop_signals(void (*wake)()) {
    if (g_caught.exchange(true)) return;
    g_wake = wake;
    g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_event != nullptr) {
        try {
            std::thread([] {
                WaitForSingleObject(g_event, INFINITE);
                if (g_wake != nullptr) g_wake();
            }).detach();
        } catch (...) {
            // No waker: loops still see the flag at their next look.
        }
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool stop_requested() { return g_stop.load(); }

void sleep_unless_stopped(double seconds) {
    if (!(seconds > 0)) return;
    if (g_event == nullptr) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                           std::chrono::duration<double>(seconds));
    while (!g_stop.load()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
        if (left <= 0) return;
        WaitForSingleObject(g_event, static_cast<DWORD>(left));
    }
}

}  // namespace ds::platform
