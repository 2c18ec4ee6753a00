#pragma once
// What a process costs while it waits, read from outside as a player's
// system sees it: processor time and wakeups (context switches) summed
// over all its threads, and a floor program to hold the figures against.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace ds::bench {

/// Totals of one process at one moment.
struct ProcSample {
    double at = 0;  ///< steady seconds
    /// Per thread: processor nanoseconds and context switches so far.
    std::map<std::string, std::pair<long long, long long>> threads;
};

inline double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Reads every thread of `pid` (0: this process).
inline ProcSample sample_process(pid_t pid = 0) {
    namespace fs = std::filesystem;
    ProcSample s;
    s.at = steady_seconds();
    const fs::path tasks =
        fs::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        long long ns = 0;
        long long switches = 0;
        std::ifstream sched(task.path() / "schedstat");
        sched >> ns;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stoll(line.substr(line.find(':') + 1));
        }
        s.threads[task.path().filename().string()] = {ns, switches};
    }
    return s;
}

/// Processor share (1.0 = one core) and wakeups per second between two samples.
/// A thread that ended in between is lost; one that began counts from zero.
struct Cost {
    double cpu = 0;
    double wakeups = 0;
    int threads = 0;
};

inline Cost cost_between(const ProcSample& a, const ProcSample& b) {
    long long ns = 0;
    long long switches = 0;
    for (const auto& [tid, t] : b.threads) {
        auto it = a.threads.find(tid);
        const auto before =
            it == a.threads.end() ? std::pair<long long, long long>{0, 0} : it->second;
        ns += t.first - before.first;
        switches += t.second - before.second;
    }
    const double wall = b.at - a.at;
    if (wall <= 0) return {};
    return {static_cast<double>(ns) / 1e9 / wall, static_cast<double>(switches) / wall,
            static_cast<int>(b.threads.size())};
}

/// Measures `pid` over `seconds` of wall time.
inline Cost measure_process(pid_t pid, double seconds) {
    const ProcSample a = sample_process(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return cost_between(a, sample_process(pid));
}

/// The floor program (floor_bench) run as a child in this process's
/// environment, so a benchmark can print its ratio to the floor of the same run.
class Floor {
public:
    /// Starts floor_bench in `mode` ("menu", "demo", "game", "quiet") and waits until it
    /// has set up; false if it could not start.
    bool start(const std::string& mode) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            execl(DS_FLOOR_BENCH, DS_FLOOR_BENCH, mode.c_str(), "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        // The floor prints one line once its window and sound are up.
        char c = 0;
        bool ready = false;
        while (read(fds[0], &c, 1) == 1)
            if (c == '\n') {
                ready = true;
                break;
            }
        close(fds[0]);
        return ready;
    }
    Cost measure(double seconds) const { return measure_process(pid_, seconds); }
    ~Floor() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

/// One line: the figure, the floor's and their ratios.
inline void print_against_floor(const char* what, const Cost& c, const Cost& floor) {
    std::printf(
        "%-34s %5.2f%% of a core, %6.1f wakeups/s | floor %5.2f%%, %6.1f/s | ratio %.2f, wakeups "
        "%.2f\n",
        what, 100 * c.cpu, c.wakeups, 100 * floor.cpu, floor.wakeups,
        floor.cpu > 0 ? c.cpu / floor.cpu : 0.0,
        floor.wakeups > 0 ? c.wakeups / floor.wakeups : 0.0);
}

}  // namespace ds::bench
